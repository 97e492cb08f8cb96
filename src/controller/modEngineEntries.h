#pragma once

#include <QString>
#include <QStringList>

class clsVelEngine;

// The entries of the engine tab's lists, and the rule for a number none of them stands for.
namespace modEngineEntries {

// The entries in list order (index = the option's number), untranslated.
const QStringList &PriorityEntries();
const QStringList &LogTypeEntries();
const QStringList &LogLevelEntries();

// The first engine value that no list entry stands for ("Priority 9"), or "".
QString UnshownEngineValue(const clsVelEngine &engine);

} // namespace modEngineEntries
