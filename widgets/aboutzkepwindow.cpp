/*
 * Builds the about dialog: a fixed-size dark window with a rich-text author block, a picture and
 * one button that accepts the dialog. authorText assembles the HTML from three inline style
 * strings and the HTML-escaped site and mail globals. The constructor keeps that text in
 * aboutzkep, hands it to label1, places the widgets by hand and applies its own style sheet last.
 */
#include "aboutzkepwindow.h"

#include "globals.h"

#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace {

// Each paragraph fills all its placeholders with a single multi-argument arg() call, which
// substitutes in one pass, so text that came from site or mail is never scanned again for markers;
// %4 appears twice so the site serves both as href and as shown text.
QString authorText()
{
    // The value of every style attribute begins with a blank; line breaks inside the markup
    // show as nothing, or as one blank between two inline pieces.
    const QString label = QStringLiteral(" font-family:'Consolas','Courier New','monospace'; font-size:12pt;\n"
                                         "                    font-weight:600; color:#ce9178;");
    const QString value = QStringLiteral(" font-family:'Consolas','Courier New','monospace';\n"
                                         "                    font-size:12pt; color:#ce9178;");
    const QString link = QStringLiteral(" font-size:12pt; text-decoration: underline; color:#0000ff;");
    const QString site = authorWebSite.toHtmlEscaped();
    const QString mail = authorFeedbackMail.toHtmlEscaped();

    return QStringLiteral("\n            <html><head/><body>") +
           QStringLiteral("<p><span style=\"%1\">作者：</span><span style=\"%2\">石砚三郎</span></p>")
               .arg(label, value) +
           QStringLiteral("<p>\n                <span style=\"%1\">官网</span><span style=\"%2\">：</span>\n"
                          "                <a href=\"%4\"><span style=\"%3\">%4</span></a></p>")
               .arg(label, value, link, site) +
           QStringLiteral("<p>\n                <span style=\"%1\">反馈：</span>\n"
                          "                <span style=\"%2\">%3</span></p>")
               .arg(label, value, mail) +
           QStringLiteral("</body></html>\n            ");
}

const char* const aboutStyleSheet =
    "QDialog{background-color: rgb(33,33,33);}    "
    "QPushButton{width:98;height:33;border: 2px solid rgba(0,255,0,6%);border-radius: 6px;    "
    "background-color:rgb(33,33,33);color:rgb(218,218,218)}    "
    "QPushButton:hover{background-color:rgb(0, 198, 0)}    "
    "QPushButton:pressed{color:rgb(0, 0, 255)}";

} // namespace

aboutZkepWindow::aboutZkepWindow(QWidget* parent, Qt::WindowFlags f) : QDialog(parent, f)
{
    setWindowTitle(QStringLiteral("关于") + winTitle);
    setWindowIcon(QIcon(QStringLiteral(":/fileLock.ico")));
    resize(566, 266);
    // Pins the dialog at 566 by 266, the size the button placement below is computed from; the
    // next setWindowFlags replaces whatever flags f supplied.
    setFixedSize(width(), height());
    // Close button only: no context help, no minimise or maximise.
    setWindowFlags(Qt::WindowCloseButtonHint);

    aboutzkep = authorText();

    // Links are shown but open nothing: no external links, nothing on linkActivated.
    label1 = new QLabel(this);
    label1->setText(aboutzkep);
    label1->move(286, 58);

    // Never moved, so it sits at the dialog's top-left corner; scaled contents stretch the picture
    // to the label's size.
    auto* label2 = new QLabel(this);
    label2->setPixmap(QPixmap(QStringLiteral(":/fileLock.png")));
    label2->setAlignment(Qt::AlignCenter);
    label2->setScaledContents(true);

    btn1 = new QPushButton(this);
    btn1->setText(QStringLiteral("确定"));
    // With the fixed size this is 566 - 123 = 443 and 266 - 47 = 219, the button's top-left
    // corner.
    btn1->move(width() - 123, height() - 47);
    // accept() closes the dialog with the Accepted result, so an exec() caller sees the button
    // press as acceptance.
    connect(btn1, &QPushButton::clicked, this, [this] { accept(); });

    setStyleSheet(QString::fromUtf8(aboutStyleSheet));
}
