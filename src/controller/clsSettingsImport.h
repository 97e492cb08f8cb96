#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include "ISerializerEvents.h"

class clsVelEngine;

// The serializer's handlers while a settings file is imported: the object factory for the type
// names the serializer writes, and a note of which numeric options of the engine being read
// the file sets. Then the checks that decide whether what was read may be applied at all.
class clsSettingsImport : public ISerializerEvents
{
public:
    // The engine the serializer fills from here to End.
    void Begin(const ISerializableObject *target);
    void End();
    // Why the object read cannot be applied: none is an engine, the file lacks a numeric
    // option (a fresh engine holds 0 there), a number out of the 32-bit range stands for a
    // numeric setting (it would be applied as the fresh object's 0), or a value no entry
    // stands for; "" when it can.
    QString Refusal(const clsVelEngine *imported) const;

    void CreateObjectByName(const QString &ObjectName, ObjectRef &NewObject) override;
    void LetPropertyValue(const ObjectRef &oSourceObject, const QString &sName, Variant &vValue,
                          bool &bDone) override;
    void LetProperty(const ObjectRef &oSourceObject, const QString &sName, Variant &vValue,
                     bool &bCommit) override;

private:
    // The first numeric engine option the file did not set, or "".
    QString MissingOption() const;

    const ISerializableObject *m_pTarget = nullptr;
    QSet<QString> m_setSetOptions;
    QString m_strValueText; // the text of the value being assigned, as the file has it
    // Numbers out of range: by engine option, the text; for providers, the first one.
    QHash<QString, QString> m_mapOutOfRange;
    ObjectRef m_oOutOfRangeProvider;
    QString m_strOutOfRangeProvider; // "m_lLocaleID 21474836470"
};
