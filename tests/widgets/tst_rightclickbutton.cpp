/*
 * Checks which of RightClickButton's rightClicked and clicked signals each hand-built mouse event
 * emits, with the button shown and exposed. Each data row is a sequence of steps sent in order.
 * The test records, per step, the comma-joined names of the signals that step produced, or an
 * empty string for none. The expected lists have rightClicked fire on the right press itself, only
 * while no other button is held. Clicked keeps the release-inside rule.
 */
#include "rightclickbutton.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStringList>
#include <QTest>

#include <vector>

namespace {

struct MouseStep
{
    QEvent::Type type;
    Qt::MouseButton button;
    Qt::MouseButtons held; // after the step, as Qt reports it in the event
    // False puts the event outside the widget's rect; see emittedSignals.
    bool inside;
};

MouseStep press(Qt::MouseButton button, Qt::MouseButtons held)
{
    return {QEvent::MouseButtonPress, button, held, true};
}

MouseStep release(Qt::MouseButton button, Qt::MouseButtons held, bool inside = true)
{
    return {QEvent::MouseButtonRelease, button, held, inside};
}

using Steps = std::vector<MouseStep>;

} // namespace

// Registers the step list with the meta-type system so a QTest data column can hold it.
Q_DECLARE_METATYPE(Steps)

class RightClickButtonTest : public QObject
{
    Q_OBJECT

private slots:
    void emittedSignals_data();
    void emittedSignals();
};

// One entry per step: the signals that step emitted, in order.
void RightClickButtonTest::emittedSignals_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QStringList>("expected");

    // Default-constructed flags mean no button held, the state after a last release.
    const Qt::MouseButtons none;
    const Qt::MouseButtons leftRight = Qt::LeftButton | Qt::RightButton;

    QTest::newRow("right alone") << Steps{press(Qt::RightButton, Qt::RightButton), release(Qt::RightButton, none)}
                                 << QStringList{"rightClicked", ""};
    // The right press arrives with left already held and is expected to stay silent.
    QTest::newRow("right with left held")
        << Steps{press(Qt::LeftButton, Qt::LeftButton), press(Qt::RightButton, leftRight),
                 release(Qt::RightButton, Qt::LeftButton), release(Qt::LeftButton, none)}
        << QStringList{"", "", "", "clicked"};
    // Right is pressed first with nothing else held, so it emits. The later left click inside
    // still emits clicked while right stays held.
    QTest::newRow("left pressed while right held")
        << Steps{press(Qt::RightButton, Qt::RightButton), press(Qt::LeftButton, leftRight),
                 release(Qt::LeftButton, Qt::RightButton), release(Qt::RightButton, none)}
        << QStringList{"rightClicked", "", "clicked", ""};
    QTest::newRow("middle") << Steps{press(Qt::MiddleButton, Qt::MiddleButton), release(Qt::MiddleButton, none)}
                            << QStringList{"", ""};
    QTest::newRow("left click") << Steps{press(Qt::LeftButton, Qt::LeftButton), release(Qt::LeftButton, none)}
                                << QStringList{"", "clicked"};
    // Since rightClicked fires on the press, a release outside takes nothing back.
    QTest::newRow("right released elsewhere")
        << Steps{press(Qt::RightButton, Qt::RightButton), release(Qt::RightButton, none, false)}
        << QStringList{"rightClicked", ""};
    QTest::newRow("left released elsewhere")
        << Steps{press(Qt::LeftButton, Qt::LeftButton), release(Qt::LeftButton, none, false)} << QStringList{"", ""};
}

void RightClickButtonTest::emittedSignals()
{
    QFETCH(Steps, steps);
    QFETCH(QStringList, expected);

    RightClickButton button;
    button.setText(QStringLiteral("添加"));
    button.resize(100, 40);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));

    QStringList current;
    connect(&button, &RightClickButton::rightClicked, this, [&current] { current << QStringLiteral("rightClicked"); });
    connect(&button, &QPushButton::clicked, this, [&current] { current << QStringLiteral("clicked"); });

    QStringList emitted;
    for (const MouseStep& step : steps) {
        // A point 50 past the right edge and 30 above the top lies outside the 100 by 40 rect.
        const QPoint local = step.inside ? button.rect().center() : QPoint(button.width() + 50, -30);
        QMouseEvent event(step.type, local, button.mapToGlobal(local), step.button, step.held, Qt::NoModifier);
        // sendEvent delivers synchronously, so every signal caused by this event is in current
        // when it returns.
        QApplication::sendEvent(&button, &event);
        // Clearing after each join keeps one step's signals out of the next step's entry.
        emitted << current.join(QLatin1Char(','));
        current.clear();
    }
    QCOMPARE(emitted, expected);
}

QTEST_MAIN(RightClickButtonTest)
#include "tst_rightclickbutton.moc"
