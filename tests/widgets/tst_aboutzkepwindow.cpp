/*
 * Checks aboutZkepWindow: its frame and fixed size, where its pieces sit, the author text's markup
 * and styles, the link's inertness, two sampled colours, and how it closes. textLabel and
 * pictureLabel tell the labels apart by taking the first one with text and the first one without.
 * UrlRecorder takes over the https and mailto handlers, so a test can see whether anything asked
 * to open a URL. closes runs the modal exec and steers it from timers, with a late timer ending
 * the dialog if a step leaves it open.
 */
#include "aboutzkepwindow.h"

#include "globals.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

namespace {

QLabel* textLabel(const aboutZkepWindow& dialog)
{
    // Takes the first label in findChildren order that has text, so a second text label would
    // never be checked.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            return label;
        }
    }
    return nullptr;
}

QLabel* pictureLabel(const aboutZkepWindow& dialog)
{
    // The picture label is the one that shows a pixmap and no text.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) {
            return label;
        }
    }
    return nullptr;
}

} // namespace

// Stands in for the desktop's URL opener so a test can see whether anything asked for one.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // Every URL delivered to the handler, in order of arrival.
    QList<QUrl> opened;

public slots:
    // Registered with setUrlHandler by the slot name "open", so the name must stay the same.
    void open(const QUrl& url) { opened << url; }
};

class AboutZkepWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void frame();
    void placement();
    void authorText();
    void spanStyles();
    void linkOpensNothing();
    void look();
    void closes_data();
    void closes();
};

void AboutZkepWindowTest::frame()
{
    aboutZkepWindow dialog;
    QCOMPARE(dialog.parentWidget(), nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("关于岚匣 V1.0"));
    // The title must equal this prefix followed by winTitle, so the two are checked to stay in
    // step.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("关于") + winTitle);
    QVERIFY(!dialog.windowIcon().isNull());
    QCOMPARE(dialog.size(), QSize(566, 266));
    QCOMPARE(dialog.minimumSize(), QSize(566, 266));
    // Equal minimum and maximum sizes make the dialog impossible to resize.
    QCOMPARE(dialog.maximumSize(), QSize(566, 266));
    // Qt adds the title and system-menu hints to a parentless window; no help, minimise or maximise.
    QCOMPARE(dialog.windowFlags(),
             Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

void AboutZkepWindowTest::placement()
{
    aboutZkepWindow dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QLabel* text = textLabel(dialog);
    QVERIFY(text);
    QCOMPARE(text->pos(), QPoint(286, 58));

    QLabel* picture = pictureLabel(dialog);
    QVERIFY(picture);
    // The 256-pixel pixmap fills a 256-pixel label at the top-left corner.
    QCOMPARE(picture->pixmap(Qt::ReturnByValue).size(), QSize(256, 256));
    QCOMPARE(picture->geometry(), QRect(0, 0, 256, 256));
    QCOMPARE(picture->alignment(), Qt::AlignCenter);
    QVERIFY(picture->hasScaledContents());

    const QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
    // Exactly one button, so findChild elsewhere in this class finds that one.
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons.first()->text(), QStringLiteral("确定"));
    QCOMPARE(buttons.first()->pos(), QPoint(443, 219));
}

void AboutZkepWindowTest::authorText()
{
    aboutZkepWindow dialog;
    QLabel* label = textLabel(dialog);
    QVERIFY(label);
    // The text must look like markup, or parsing it as HTML below would not match what the label
    // shows.
    QVERIFY(Qt::mightBeRichText(label->text()));

    QTextDocument document;
    document.setHtml(label->text());
    // The markup's line breaks show as one blank where they stand between two pieces, else as nothing.
    const QStringList lines = document.toPlainText().split(QLatin1Char('\n'));
    // The markup renders as three visible lines, each trimmed before it is compared.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0].trimmed(), QStringLiteral("作者：石砚三郎"));
    QCOMPARE(lines[1].trimmed(), QStringLiteral("官网： ") + authorWebSite);
    QCOMPARE(lines[2].trimmed(), QStringLiteral("反馈： ") + authorFeedbackMail);
    QVERIFY(authorWebSite.contains(QLatin1String("example.org")));
    QVERIFY(authorFeedbackMail.endsWith(QLatin1String("@example.org")));

    // Exactly one anchor, whose href is authorWebSite; the feedback line carries no link.
    const QRegularExpression href(QStringLiteral("<a\\s+href=\"([^\"]*)\""));
    auto links = href.globalMatch(label->text());
    QVERIFY(links.hasNext());
    QCOMPARE(links.next().captured(1), authorWebSite);
    QVERIFY(!links.hasNext());
}

// Every span carries one of three styles; compared declaration by declaration, as line breaks
// between declarations are part of the markup's layout.
void AboutZkepWindowTest::spanStyles()
{
    aboutZkepWindow dialog;
    QLabel* label = textLabel(dialog);
    QVERIFY(label);

    const QStringList labelStyle{"font-family:'Consolas','Courier New','monospace'", "font-size:12pt",
                                 "font-weight:600", "color:#ce9178"};
    const QStringList valueStyle{"font-family:'Consolas','Courier New','monospace'", "font-size:12pt", "color:#ce9178"};
    const QStringList linkStyle{"font-size:12pt", "text-decoration: underline", "color:#0000ff"};

    QList<QStringList> found;
    const QRegularExpression spanStyle(QStringLiteral("<span\\s+style=\"([^\"]*)\">"));
    auto spans = spanStyle.globalMatch(label->text());
    while (spans.hasNext()) {
        const QString style = spans.next().captured(1);
        // Each style attribute must start with a blank and end with ";" once trimmed.
        QVERIFY2(style.startsWith(QLatin1Char(' ')), qPrintable(style));
        QVERIFY2(style.trimmed().endsWith(QLatin1Char(';')), qPrintable(style));
        QStringList declarations;
        // Splitting on ";" and trimming leaves only the declarations, so differences in spacing or
        // line breaks between them do not matter.
        for (const QString& declaration : style.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (!declaration.trimmed().isEmpty()) {
                declarations << declaration.trimmed();
            }
        }
        found << declarations;
    }
    // Seven spans: a label and value pair for each of the three lines, with the link span inside
    // the second line's value.
    const QList<QStringList> expected{labelStyle, valueStyle, labelStyle, valueStyle,
                                      linkStyle,  labelStyle, valueStyle};
    QCOMPARE(found, expected);
}

void AboutZkepWindowTest::linkOpensNothing()
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &recorder, "open");
    // The guard removes both handlers even when a check fails, so later tests get the desktop's
    // handlers back.
    auto unsetHandlers = qScopeGuard([] {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    });

    aboutZkepWindow dialog;
    QLabel* label = textLabel(dialog);
    QVERIFY(label);
    // With external links off, QLabel does not open anything itself; the signal is the only path
    // left.
    QVERIFY(!label->openExternalLinks());
    // What a click on the link sends; nobody may act on it.
    emit label->linkActivated(authorWebSite);
    // Lets any queued delivery run before the recorder is checked.
    QCoreApplication::processEvents();
    QVERIFY(recorder.opened.isEmpty());
}

void AboutZkepWindowTest::look()
{
    aboutZkepWindow dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QImage image = dialog.grab().toImage();
    // The sample sits 5 pixels in from the top-right corner.
    QCOMPARE(image.pixelColor(dialog.width() - 5, 5), QColor(33, 33, 33));

    auto* button = dialog.findChild<QPushButton*>();
    QVERIFY(button);
    const QImage face = button->grab().toImage();
    // Inside the 2-pixel border, clear of the text.
    QCOMPARE(face.pixelColor(5, face.height() / 2), QColor(33, 33, 33));
}

void AboutZkepWindowTest::closes_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");

    // Only the OK button accepts; Escape and the frame's close both reject.
    QTest::newRow("OK button") << "ok" << int(QDialog::Accepted);
    QTest::newRow("Escape") << "escape" << int(QDialog::Rejected);
    QTest::newRow("frame close") << "close" << int(QDialog::Rejected);
}

void AboutZkepWindowTest::closes()
{
    QFETCH(QString, how);
    QFETCH(int, result);

    aboutZkepWindow dialog;
    bool reached = false;
    // A zero timer fires only once exec's event loop is running, when the dialog is the active
    // modal widget.
    QTimer::singleShot(0, &dialog, [&] {
        auto* modal = qobject_cast<aboutZkepWindow*>(QApplication::activeModalWidget());
        if (modal != &dialog) {
            // If another widget is modal, the dialog ends with -1 and reached stays false, so the
            // test fails instead of hanging.
            dialog.done(-1);
            return;
        }
        reached = true;
        if (how == QLatin1String("ok")) {
            QTest::mouseClick(modal->findChild<QPushButton*>(), Qt::LeftButton);
        } else if (how == QLatin1String("escape")) {
            QTest::keyClick(modal, Qt::Key_Escape);
        } else {
            modal->close();
        }
    });
    // Should the step above leave the dialog open, end it rather than wait.
    QTimer::singleShot(5000, &dialog, [&dialog] { dialog.done(-2); });

    // Blocks until done() is called, either by one of the three steps or by the 5-second timer
    // with -2.
    const int code = dialog.exec();
    QVERIFY(reached);
    QCOMPARE(code, result);
    // Whichever way it closed, the dialog must be hidden afterwards.
    QVERIFY(!dialog.isVisible());
}

// Unlike the file tests, this one needs a QApplication for widgets, so it uses QTEST_MAIN.
QTEST_MAIN(AboutZkepWindowTest)
#include "tst_aboutzkepwindow.moc"
