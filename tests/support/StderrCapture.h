#pragma once

#include <cstdio>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QTemporaryFile>

// Sends this process's stderr to a temporary file until Finish(), which returns what was
// written; for tests of code that reports on stderr.
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { Finish(); }

    QString Finish()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
            QFile copy(m_file.fileName());
            copy.open(QIODevice::ReadOnly);
            m_text = QString::fromLocal8Bit(copy.readAll());
        }
        return m_text;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    QString m_text;
};
