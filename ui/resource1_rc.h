#pragma once

#include <QByteArray>
#include <QString>

// The tree format (1 or 2) that a Qt library of the given version reads: 2 from 5.8.0 on. Versions are
// compared piece by piece as numbers, and a shorter version that agrees so far is the smaller ("5.8" gives 1).
int resourceFormatVersion(const QString& qtVersion);

// Picks the tree for the running Qt library and registers the collection. Only the first call acts; the form's
// unit makes it while the program loads.
void loadResource1();

void qInitResources();
void qCleanupResources();

// The collection's tables as they are compiled in, for checks that hand them to Qt's resource reader themselves.
struct Resource1Tables
{
    QByteArray structV1;
    QByteArray structV2;
    QByteArray names;
    QByteArray data;
};
Resource1Tables resource1Tables();
