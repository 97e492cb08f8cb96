#pragma once

#include <stdexcept>

#include <QCoreApplication>
#include <QString>

// The one error the program raises: a value that cannot be converted, a number out of range.
// Caught only at the boundaries that show or swallow it (command frames, the headless run).
class VelError : public std::runtime_error
{
public:
    explicit VelError(const QString &description)
        : std::runtime_error(description.toStdString()), m_strDescription(description)
    {
    }
    const QString &Description() const { return m_strDescription; }

private:
    QString m_strDescription;
};

// The description of the error being handled; call only inside a catch block.
inline QString CurrentErrorDescription()
{
    try {
        throw;
    } catch (const VelError &e) {
        return e.Description();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QCoreApplication::translate("VelError", "An unexpected error occurred.");
    }
}
