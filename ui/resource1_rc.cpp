#include "resource1_rc.h"

#include <QStringList>
#include <QtGlobal>

#include <cstddef>

// Written by Qt's rcc and joined by tools/rccmerge: qt_resource_data, qt_resource_name, qt_resource_struct_v1 and
// qt_resource_struct_v2.
#include "resource1_tables.inc"

QT_BEGIN_NAMESPACE
// QtCore exports these without declaring them in a public header; rcc's own output declares them the same way.
bool qRegisterResourceData(int, const unsigned char*, const unsigned char*, const unsigned char*);
bool qUnregisterResourceData(int, const unsigned char*, const unsigned char*, const unsigned char*);
QT_END_NAMESPACE

namespace {

int rcc_version = 0;
const unsigned char* qt_resource_struct = nullptr;

template <std::size_t N>
QByteArray rawView(const unsigned char (&table)[N])
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(table), int(N));
}

} // namespace

int resourceFormatVersion(const QString& qtVersion)
{
    // Qt 5.8 introduced the tree with modification times; older readers know only the first format.
    const int firstWithV2[] = {5, 8, 0};
    const QStringList pieces = qtVersion.split(QLatin1Char('.'));
    for (int i = 0; i < 3; ++i) {
        if (i == pieces.size())
            return 1;
        const int piece = pieces[i].toInt();
        if (piece != firstWithV2[i])
            return piece < firstWithV2[i] ? 1 : 2;
    }
    return 2;
}

void loadResource1()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    rcc_version = resourceFormatVersion(QString::fromLatin1(qVersion()));
    qt_resource_struct = rcc_version == 1 ? qt_resource_struct_v1 : qt_resource_struct_v2;
    qInitResources();
}

void qInitResources()
{
    qRegisterResourceData(rcc_version, qt_resource_struct, qt_resource_name, qt_resource_data);
}

void qCleanupResources()
{
    qUnregisterResourceData(rcc_version, qt_resource_struct, qt_resource_name, qt_resource_data);
}

Resource1Tables resource1Tables()
{
    return {rawView(qt_resource_struct_v1), rawView(qt_resource_struct_v2), rawView(qt_resource_name),
            rawView(qt_resource_data)};
}
