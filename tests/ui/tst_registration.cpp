// Links the form's library but never uses the form: the collection must be registered all the same, before
// main() and so before any application object exists.

#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QtTest>

namespace {
bool servedBeforeApplication = false;
}

class TestRegistration : public QObject
{
    Q_OBJECT

private slots:
    void registeredBeforeApplication();
    void servesLogoWithoutForm();
};

void TestRegistration::registeredBeforeApplication()
{
    QVERIFY(servedBeforeApplication);
}

void TestRegistration::servesLogoWithoutForm()
{
    QImageReader reader(":/fileLock.png");
    QCOMPARE(reader.size(), QSize(256, 256));
    QVERIFY(QFile::exists(":/fileLock.ico"));
    QVERIFY(QFile::exists(":/res1/up.png"));
}

int main(int argc, char** argv)
{
    servedBeforeApplication = QCoreApplication::instance() == nullptr && QFile::exists(":/fileLock.png");
    QApplication app(argc, argv);
    TestRegistration test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_registration.moc"
