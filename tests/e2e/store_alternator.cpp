// Turns the store from the state of one .reg file into that of another and back, as fast as it
// can, for the given number of rounds: another program writing while the tests read.
#include <cstdio>

#include <QCoreApplication>
#include <QFile>

#include "clsRegFile.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    QByteArray states[2];
    for (int i = 0; i < 2; ++i) {
        QFile file(QString::fromLocal8Bit(argv[1 + i]));
        if (!file.open(QIODevice::ReadOnly))
            return 2;
        states[i] = file.readAll();
    }
    const int rounds = QByteArray(argv[3]).toInt();
    std::printf("ready\n");
    std::fflush(stdout);
    for (int i = 0; i < 2 * rounds; ++i) {
        QString error;
        if (!clsRegFile::Import(states[i % 2], &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    return 0;
}
