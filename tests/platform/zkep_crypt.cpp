// The engine on a command line, for the tests that carry containers between
// the Linux and the Windows builds: zkep_crypt enc|dec <password> <path>.
// Arguments are read as Qt reads them (Unicode on Windows too).
#include "qovencAndDec.h"
#include "qoverror.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4 || (args.at(1) != QLatin1String("enc") && args.at(1) != QLatin1String("dec"))) {
        std::fputs("usage: zkep_crypt enc|dec <password> <path>\n", stderr);
        return 2;
    }
    try {
        if (args.at(1) == QLatin1String("enc")) {
            encrypt_file(args.at(2).toUtf8(), args.at(3));
        } else {
            decrypt_file(args.at(2).toUtf8(), args.at(3));
        }
    } catch (const QovError& e) {
        std::fprintf(stderr, "%s\n", e.message().toUtf8().constData());
        return 1;
    }
    return 0;
}
