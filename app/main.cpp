#include "cipher.h"
#include "mainwindow.h"
#include "processwide.h"

#include <QApplication>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

QtMessageHandler qtMessageHandler = nullptr;

// Until the event loop runs, a fatal message from Qt (no display to connect
// to, no usable platform plugin) is a start-up failure like our own: its text
// on stderr and exit code 1, not an abort. Every other message goes on to
// Qt's own handler as before.
void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        qtMessageHandler(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
    std::fflush(stderr);
    // Nothing half-built may run its destructors after Qt gave up.
    std::_Exit(1);
}

} // namespace

int main(int argc, char* argv[])
{
    qtMessageHandler = qInstallMessageHandler(startupMessageHandler);
    try {
        // A broken crypto library ends start-up here rather than at the
        // first file of a batch.
        aesSelfTest();

        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
        QApplication app(argc, argv);
        auto window = std::make_unique<MainWindow>();
        myshow = window.get();
        myshow->show();
        qInstallMessageHandler(qtMessageHandler);
        // Leaving this scope destroys the window first, which lets a running
        // batch finish the file it is writing.
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
