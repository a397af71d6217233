/*
 * Checks what Ui_MainWindow::setupUi builds on a QMainWindow: the window's name, sizes and title,
 * each named widget's class, parent and geometry, the texts and states of fields, boxes and table,
 * the order children are created in, and what retranslateUi puts back. init gives every test
 * function a fresh window and form, so a change one test makes, such as a layout direction or a
 * replaced title, cannot reach the next. The last test wraps setupUi in a message handler to check
 * that building the form logs nothing and that name-based auto-connection reaches a slot of the
 * window.
 */
#include "Ui_mainUi.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStatusBar>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {

// A window with a slot that Qt's name-based auto-connection would pick up, to show that the form runs it last,
// over the finished and named widgets.
class ProbeWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Public so the test can read how often the slot ran.
    int m_textChanges = 0;

public slots:
    // Named on_<object>_<signal> after the form's ed_pw1 and its textChanged signal; nothing in
    // this file connects it by hand, so only name-based connection can wire it.
    void on_ed_pw1_textChanged(const QString&) { ++m_textChanges; }
};

// A plain message handler cannot capture, so the list it fills lives at namespace scope and is
// cleared before each use.
QStringList messages;

// Type and context are dropped, so any message, whatever its level, counts against
// setupIsQuietAndAutoConnects.
void collectMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    messages << text;
}

} // namespace

class TestMainForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowNameSizeAndTitle();
    void widgetsByName_data();
    void widgetsByName();
    void texts_data();
    void texts();
    void passwordFields_data();
    void passwordFields();
    void checkBoxStartsDisabledAndUnchecked();
    void groupBoxes();
    void fileTable();
    void tableKeepsItsLayoutDirection();
    void creationOrder();
    void retranslateRestoresTexts();
    void setupIsQuietAndAutoConnects();

private:
    // Through Qt's parent chain the window owns every widget the form creates; resetting it in
    // cleanup deletes them, leaving m_form's pointers dangling until init overwrites the form.
    std::unique_ptr<QMainWindow> m_window;
    Ui_MainWindow m_form;

    QWidget* member(const QString& name) const;
};

QWidget* TestMainForm::member(const QString& name) const
{
    // Lets widgetsByName check that the object found by name is the very pointer the form exposes;
    // an unknown name gets nullptr from QHash::value, which fails that comparison.
    const QHash<QString, QWidget*> members = {
        {"centralWidget", m_form.centralWidget},
        {"groupBox2", m_form.groupBox2},
        {"cb_delFileAfterEnc", m_form.cb_delFileAfterEnc},
        {"ed_pw1", m_form.ed_pw1},
        {"ed_pw2", m_form.ed_pw2},
        {"label", m_form.label},
        {"label_2", m_form.label_2},
        {"groupBox", m_form.groupBox},
        {"tw_filelist", m_form.tw_filelist},
        {"footBar", m_form.footBar},
    };
    return members.value(name);
}

void TestMainForm::init()
{
    m_window = std::make_unique<QMainWindow>();
    // A name other than MainWindow, so windowNameSizeAndTitle passes only if setupUi renames the
    // window itself.
    m_window->setObjectName("someOtherName");
    // Clears every pointer left from the previous test's deleted window before setupUi fills them
    // again.
    m_form = Ui_MainWindow();
    m_form.setupUi(m_window.get());
}

void TestMainForm::cleanup()
{
    m_window.reset();
}

void TestMainForm::windowNameSizeAndTitle()
{
    QCOMPARE(m_window->objectName(), QString("MainWindow"));
    QCOMPARE(m_window->size(), QSize(888, 618));
    // Minimum and maximum share the width 888, so the window can be resized only in height, from
    // 516 to 1516 pixels.
    QCOMPARE(m_window->minimumSize(), QSize(888, 516));
    QCOMPARE(m_window->maximumSize(), QSize(888, 1516));
    QCOMPARE(m_window->windowTitle(), QString("岚匣"));
    QCOMPARE(m_window->centralWidget(), m_form.centralWidget);
    QCOMPARE(m_window->statusBar(), m_form.footBar);
}

void TestMainForm::widgetsByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry"); // null: placed by the window

    // clang-format off
    QTest::newRow("centralWidget") << "centralWidget" << "QWidget" << "MainWindow" << QRect();
    QTest::newRow("groupBox2") << "groupBox2" << "QGroupBox" << "centralWidget" << QRect(10, 30, 791, 51);
    QTest::newRow("cb_delFileAfterEnc") << "cb_delFileAfterEnc" << "QCheckBox" << "groupBox2" << QRect(540, 22, 131, 16);
    QTest::newRow("ed_pw1") << "ed_pw1" << "QLineEdit" << "groupBox2" << QRect(59, 19, 191, 20);
    QTest::newRow("ed_pw2") << "ed_pw2" << "QLineEdit" << "groupBox2" << QRect(330, 20, 191, 20);
    QTest::newRow("label") << "label" << "QLabel" << "groupBox2" << QRect(20, 21, 41, 16);
    QTest::newRow("label_2") << "label_2" << "QLabel" << "groupBox2" << QRect(260, 22, 71, 16);
    QTest::newRow("groupBox") << "groupBox" << "QGroupBox" << "centralWidget" << QRect(10, 90, 871, 411);
    QTest::newRow("tw_filelist") << "tw_filelist" << "QTableWidget" << "groupBox" << QRect(10, 20, 851, 371);
    QTest::newRow("footBar") << "footBar" << "QStatusBar" << "MainWindow" << QRect();
    // clang-format on
}

void TestMainForm::widgetsByName()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);

    // Counting every match catches a duplicate objectName, which findChild would hide by returning
    // just one.
    const QList<QWidget*> found = m_window->findChildren<QWidget*>(name);
    QCOMPARE(found.size(), 1);
    QWidget* widget = found.first();
    QCOMPARE(widget, member(name));
    QCOMPARE(QString(widget->metaObject()->className()), className);
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    // Rows with a null QRect are the central widget and status bar, whose geometry the main window
    // decides, so only placed widgets are compared.
    if (!geometry.isNull())
        QCOMPARE(widget->geometry(), geometry);
}

void TestMainForm::texts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("text");

    QTest::newRow("window title") << "MainWindow" << QByteArray("windowTitle") << "岚匣";
    QTest::newRow("option group") << "groupBox2" << QByteArray("title") << "选项";
    QTest::newRow("check box") << "cb_delFileAfterEnc" << QByteArray("text") << "加密后删除源文件";
    QTest::newRow("password") << "ed_pw1" << QByteArray("placeholderText") << "请在此输入密码";
    QTest::newRow("confirmation") << "ed_pw2" << QByteArray("placeholderText") << "再次输入密码";
    QTest::newRow("password label, full-width colon") << "label" << QByteArray("text") << "密码\uff1a";
    QTest::newRow("confirmation label, full-width colon") << "label_2" << QByteArray("text") << "密码确认\uff1a";
    QTest::newRow("file group") << "groupBox" << QByteArray("title") << "文件列表";
}

void TestMainForm::texts()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, property);
    QFETCH(QString, text);

    // findChild searches only descendants, never the window itself, so the title row is resolved
    // by matching the window's own name.
    QObject* target = name == m_window->objectName() ? m_window.get() : m_window->findChild<QObject*>(name);
    QVERIFY(target);
    // Reading the property by name through the meta-object lets one row shape cover titles, texts
    // and placeholders; an unknown property gives an empty string and fails.
    QCOMPARE(target->property(property.constData()).toString(), text);
}

void TestMainForm::passwordFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("ed_pw1") << "ed_pw1";
    QTest::newRow("ed_pw2") << "ed_pw2";
}

void TestMainForm::passwordFields()
{
    QFETCH(QString, name);
    auto* field = m_window->findChild<QLineEdit*>(name);
    QVERIFY(field);
    QVERIFY(field->text().isEmpty());
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    QCOMPARE(field->alignment(), Qt::Alignment(Qt::AlignCenter));
    QVERIFY(field->isEnabled());
}

void TestMainForm::checkBoxStartsDisabledAndUnchecked()
{
    QVERIFY(!m_form.cb_delFileAfterEnc->isEnabled());
    QVERIFY(!m_form.cb_delFileAfterEnc->isChecked());
}

void TestMainForm::groupBoxes()
{
    for (QGroupBox* box : {m_form.groupBox2, m_form.groupBox}) {
        QCOMPARE(box->alignment(), Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        QVERIFY(!box->isFlat());
        QVERIFY(!box->isCheckable());
        QVERIFY(!box->autoFillBackground());
    }
}

void TestMainForm::fileTable()
{
    QTableWidget* table = m_form.tw_filelist;
    QCOMPARE(table->columnCount(), 2);
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(table->horizontalHeaderItem(0));
    QVERIFY(table->horizontalHeaderItem(1));
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QString("文件路径"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QString("状态"));
}

void TestMainForm::tableKeepsItsLayoutDirection()
{
    // The direction propagates only to children that have not set their own; the group box follows
    // it while the table stays left-to-right.
    m_window->setLayoutDirection(Qt::RightToLeft);
    QCOMPARE(m_form.groupBox->layoutDirection(), Qt::RightToLeft);
    QCOMPARE(m_form.tw_filelist->layoutDirection(), Qt::LeftToRight);
}

void TestMainForm::creationOrder()
{
    // Without an explicit tab order, focus moves in creation order.
    auto names = [](QWidget* parent) {
        QStringList result;
        // FindDirectChildrenOnly keeps nested widgets such as the table out, and the list comes
        // back in creation order.
        for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            result << child->objectName();
        return result;
    };
    QCOMPARE(names(m_form.centralWidget), QStringList({"groupBox2", "groupBox"}));
    // Focus follows this order, not placement: the check box at x 540 comes before the password
    // field at x 59.
    QCOMPARE(names(m_form.groupBox2), QStringList({"cb_delFileAfterEnc", "ed_pw1", "ed_pw2", "label", "label_2"}));
}

void TestMainForm::retranslateRestoresTexts()
{
    // Overwrite three translatable texts as running code might, a header item among them, so
    // retranslateUi must restore each.
    m_window->setWindowTitle("处理中：1/3");
    m_form.groupBox->setTitle("3 个文件");
    m_form.tw_filelist->horizontalHeaderItem(1)->setText("x");
    m_form.retranslateUi(m_window.get());
    QCOMPARE(m_window->windowTitle(), QString("岚匣"));
    QCOMPARE(m_form.groupBox->title(), QString("文件列表"));
    QCOMPARE(m_form.tw_filelist->horizontalHeaderItem(1)->text(), QString("状态"));
}

void TestMainForm::setupIsQuietAndAutoConnects()
{
    // A plain window has no on_<object>_<signal> slot: setting it up connects nothing and says nothing.
    messages.clear();
    // The previous handler is restored before any comparison, so a failing QCOMPARE reports
    // normally instead of into the list.
    const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
    {
        // The scope deletes the plain window before the probe is built; both setups log into the
        // same list.
        QMainWindow plain;
        Ui_MainWindow form;
        form.setupUi(&plain);
    }
    ProbeWindow probe;
    Ui_MainWindow form;
    form.setupUi(&probe);
    qInstallMessageHandler(previous);
    QCOMPARE(messages, QStringList());

    // Setting up fired no text change of its own; the auto-connection exists once the form is done.
    QCOMPARE(probe.m_textChanges, 0);
    // setText emits textChanged, so a count of exactly 1 shows one connection; a duplicate would
    // give 2.
    form.ed_pw1->setText("secret");
    QCOMPARE(probe.m_textChanges, 1);
}

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
