#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QStringList>

// What a headless run needs of the main window's controller: load the model, transfer it, save
// it, unload. Every failure gives its reason in a few words through *error.
class IVelConfigController
{
public:
    virtual ~IVelConfigController() = default;
    // The window's load without a window; false when the store could not be read whole (the
    // model then holds defaults or part of the settings and must be neither exported nor saved).
    // A stored engine value no list entry stands for is no failure: *note (may be nullptr) says
    // which; such a model must not be exported, while an import writes over the value.
    virtual bool Load(QString *error, QString *note) = 0;
    virtual bool ExportFile(const QString &strFilePath, QString *error) = 0;
    virtual bool ImportFile(const QString &strFilePath, bool bSilent, QString *error) = 0;
    virtual bool SaveVelConfig(QString *error) = 0;
    // The names of the providers the last silent import skipped, not being installed here.
    virtual QStringList SkippedProviders() const { return {}; }
    // The revision of the store's history the last SaveVelConfig wrote itself (the store's
    // change counter it left); 0 when it changed nothing, failed or saved through the helper.
    virtual qint64 SavedRevision() const { return 0; }
    // The close query (answered No without a window), then the model is released.
    virtual void Unload() = 0;
};

using ControllerFactory = std::function<std::unique_ptr<IVelConfigController>()>;

// The real controller, with no view.
std::unique_ptr<IVelConfigController> CreateController();
