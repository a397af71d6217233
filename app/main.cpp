#include "cipher.h"
#include "mainwindow.h"
#include "processwide.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <memory>

int main(int argc, char* argv[])
{
    try {
        // A broken crypto library ends start-up here rather than at the
        // first file of a batch.
        aesSelfTest();

        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
        QApplication app(argc, argv);
        auto window = std::make_unique<MainWindow>();
        myshow = window.get();
        myshow->show();
        // Leaving this scope destroys the window first, which lets a running
        // batch finish the file it is writing.
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
