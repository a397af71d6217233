/*
 * Table-driven Qt tests for the size helpers declared in qovfunction.h: get_xiangsu, the
 * resize_by_width, resize_by_height, resize_by_percent and resize_by_size functions, and the
 * QovError that some of them throw on input they refuse. Each *_data slot fills rows that the slot
 * of the same name fetches and checks against the returned ImageSize pair. QTEST_APPLESS_MAIN runs
 * them without creating an application object.
 */
#include "qoverror.h"
#include "qovfunction.h"

#include <QtTest>

#include <limits>

// The rows with "order" in their name come out differently when the
// arithmetic is done in another order, so they pin the order down.
class TestImageSize : public QObject
{
    Q_OBJECT

private slots:
    void xiangsu_data();
    void xiangsu();
    void resize_data();
    void resize();
    void refused_data();
    void refused();
};

void TestImageSize::xiangsu_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("w");
    QTest::addColumn<double>("h");
    QTest::addColumn<double>("dpi");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");

    // clang-format off
    QTest::newRow("pixels unchanged")         << "像素"  << 640.0 << 480.0 << 72.0  << 640.0 << 480.0;
    QTest::newRow("pixels, any resolution")   << "像素"  << 640.0 << 480.0 << 0.0   << 640.0 << 480.0;
    // At 100 dpi, 25.4 gives 25.4 / 25.4 * 100 = 100, plus one = 101; 50.8 gives 200 + 1 = 201.
    QTest::newRow("whole quotient plus one")  << "毫米"  << 25.4  << 50.8  << 100.0 << 101.0 << 201.0;
    // 10 * 300 / 25.4 = 118.11; the fraction is dropped, giving 118, and one is added, giving 119.
    QTest::newRow("fraction cut, plus one")   << "毫米"  << 10.0  << 10.0  << 300.0 << 119.0 << 119.0;
    QTest::newRow("order")                    << "毫米"  << 25.4  << 12.7  << 96.0  << 96.0  << 48.0;
    // A zero length still comes out as 1, because one is added after the cut.
    QTest::newRow("zero length")              << "毫米"  << 0.0   << 0.0   << 300.0 << 1.0   << 1.0;
    // A trailing space, or an empty unit, gets the "毫米" results, so only the exact string "像素"
    // passes w and h through unchanged.
    QTest::newRow("unit must match exactly")  << "像素 " << 25.4  << 50.8  << 100.0 << 101.0 << 201.0;
    QTest::newRow("empty unit")               << ""     << 25.4  << 50.8  << 100.0 << 101.0 << 201.0;
    // clang-format on
}

void TestImageSize::xiangsu()
{
    QFETCH(QString, unit);
    QFETCH(double, w);
    QFETCH(double, h);
    QFETCH(double, dpi);
    QFETCH(double, width);
    QFETCH(double, height);

    const ImageSize size = get_xiangsu(unit, w, h, dpi);
    QCOMPARE(size.first, width);
    QCOMPARE(size.second, height);
}

void TestImageSize::resize_data()
{
    QTest::addColumn<QString>("function");
    // The args are in call order: old width, old height and target width for "width"; old width,
    // old height and target height for "height"; width, height and the two percentages for
    // "percent"; and width and height for "size".
    QTest::addColumn<QList<double>>("args");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");

    using L = QList<double>;
    // clang-format off
    QTest::newRow("width")                 << "width"   << L{300, 100, 200}    << 200.0 << 66.0;
    // The width row above keeps 200 and gives 100 * 200 / 300 = 66.67, cut to 66.
    QTest::newRow("width, taller source")  << "width"   << L{100, 300, 50}     << 50.0  << 150.0;
    QTest::newRow("width, order")          << "width"   << L{5, 23, 100}       << 100.0 << 459.0;
    // -66.67 becomes -66, not -67, so the cut is toward zero and not a floor.
    QTest::newRow("width, cut toward 0")   << "width"   << L{-300, 100, 200}   << 200.0 << -66.0;
    QTest::newRow("height")                << "height"  << L{300, 100, 50}     << 150.0 << 50.0;
    QTest::newRow("height, order")         << "height"  << L{23, 5, 100}       << 459.0 << 100.0;
    QTest::newRow("height, cut toward 0")  << "height"  << L{300, -100, 50}    << -150.0 << 50.0;
    QTest::newRow("percent")               << "percent" << L{200, 100, 50, 30} << 100.0 << 30.0;
    QTest::newRow("percent, order")        << "percent" << L{100, 100, 29, 58} << 29.0  << 58.0;
    // 333 * 33.3 / 100 = 110.889, cut to 110; 333 * 50 / 100 = 166.5, cut to 166.
    QTest::newRow("percent, fractions")    << "percent" << L{333, 333, 33.3, 50} << 110.0 << 166.0;
    QTest::newRow("size")                  << "size"    << L{123, 45}          << 123.0 << 45.0;
    // clang-format on
}

void TestImageSize::resize()
{
    QFETCH(QString, function);
    QFETCH(QList<double>, args);
    QFETCH(double, width);
    QFETCH(double, height);

    ImageSize size;
    if (function == QLatin1String("width")) {
        size = resize_by_width(args[0], args[1], args[2]);
    } else if (function == QLatin1String("height")) {
        size = resize_by_height(args[0], args[1], args[2]);
    } else if (function == QLatin1String("percent")) {
        size = resize_by_percent(args[0], args[1], args[2], args[3]);
    } else {
        size = resize_by_size(args[0], args[1]);
    }
    QCOMPARE(size.first, width);
    QCOMPARE(size.second, height);
}

void TestImageSize::refused_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QList<double>>("args");

    using L = QList<double>;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // clang-format off
    QTest::newRow("width of 0")             << "width"   << L{0, 100, 50};
    QTest::newRow("height of 0")            << "height"  << L{100, 0, 50};
    // 1e300 / 1e-300 does not fit in a double, so the derived ratio would be infinite; the helper
    // must throw instead of returning it.
    QTest::newRow("ratio overflows")        << "width"   << L{1e-300, 1e300, 10};
    QTest::newRow("not a number")           << "height"  << L{nan, 100, 50};
    // 1e308 * 600 overflows a double partway through the millimetre conversion.
    QTest::newRow("millimetres overflow")   << "xiangsu" << L{1e308, 1, 600};
    QTest::newRow("percent not a number")   << "percent" << L{100, 100, nan, 50};
    // clang-format on
}

void TestImageSize::refused()
{
    QFETCH(QString, function);
    QFETCH(QList<double>, args);

    if (function == QLatin1String("width")) {
        QVERIFY_EXCEPTION_THROWN(resize_by_width(args[0], args[1], args[2]), QovError);
    } else if (function == QLatin1String("height")) {
        QVERIFY_EXCEPTION_THROWN(resize_by_height(args[0], args[1], args[2]), QovError);
    } else if (function == QLatin1String("xiangsu")) {
        QVERIFY_EXCEPTION_THROWN(get_xiangsu(QStringLiteral("毫米"), args[0], args[1], args[2]), QovError);
    } else {
        QVERIFY_EXCEPTION_THROWN(resize_by_percent(args[0], args[1], args[2], args[3]), QovError);
    }
}

QTEST_APPLESS_MAIN(TestImageSize)
#include "tst_imagesize.moc"
