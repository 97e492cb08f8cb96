#pragma once

#include <QByteArray>
#include <QString>

#include "modPrivilegedSave.h"

// Saves a settings document to the store as an import followed by a Save would: the store is
// read, the document is read with the import's own rules and applied, the model is written in
// one transaction. A document the import would question (a provider that is not installed) is
// refused whole, and so is one whose caller read the settings before another program wrote
// the store (lLoadedChange the counter the caller read, -1 to not compare). The result, the
// change counter the save left in *plChange (-1 when unknown) and, unless saved, why not in
// *error.
PrivilegedSave::Result SaveSettingsDocument(const QByteArray &document, qint64 lLoadedChange,
                                            qint64 *plChange, QString *error);
