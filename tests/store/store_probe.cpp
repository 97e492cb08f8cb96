// A second process for the store tests: runs store operations against VELCONFIG_STORE (possibly
// as another user) and prints their result codes on one line.
//
//   store_probe read KEY NAME             open=<rc> query=<rc> value=<text>
//   store_probe write KEY NAME TEXT       openwrite=<rc> create=<rc> set=<rc>
//   store_probe read-loop KEY NAME COUNT  reads=<n> failures=<n> torn=<n>
//   store_probe holding KEY CHILD         find=<rc> names=<name|name|...>

#include <cstdio>

#include <QCoreApplication>
#include <QStringList>

#include "clsRegKey.h"
#include "clsSqliteStore.h"

namespace {

int read(const QString &keyPath, const QString &name)
{
    clsRegKey key;
    const qint32 open = key.OpenReg(HKEY_CLASSES_ROOT, keyPath, KEY_READ);
    Variant value;
    const qint32 query = key.QueryValue(value, name);
    std::printf("open=%d query=%d value=%s\n", open, query,
                query == 0 ? qPrintable(value.toString()) : "");
    return 0;
}

int write(const QString &keyPath, const QString &name, const QString &text)
{
    clsRegKey key;
    const qint32 openWrite = key.OpenReg(HKEY_CLASSES_ROOT, keyPath, KEY_ALL_ACCESS);
    const qint32 create = key.CreateKey(HKEY_CLASSES_ROOT, keyPath);
    const qint32 set = key.SetValue(Variant(text), name);
    std::printf("openwrite=%d create=%d set=%d\n", openWrite, create, set);
    return 0;
}

// Every read must succeed and see one whole value: the writer stores blocks of one byte value.
int readLoop(const QString &keyPath, const QString &name, int count)
{
    int failures = 0;
    int torn = 0;
    for (int i = 0; i < count; ++i) {
        clsRegKey key;
        Variant value;
        if (key.OpenReg(HKEY_CLASSES_ROOT, keyPath, KEY_READ) != 0 ||
            key.QueryValue(value, name) != 0) {
            ++failures;
            continue;
        }
        const QByteArray bytes =
            value.kind() == Variant::Kind::ByteArray ? value.toByteArray() : QByteArray();
        if (bytes.isEmpty() || bytes.count(bytes[0]) != bytes.size())
            ++torn;
    }
    std::printf("reads=%d failures=%d torn=%d\n", count, failures, torn);
    return 0;
}

int holding(const QString &keyPath, const QString &child)
{
    clsRegKey key;
    qint32 find = key.OpenReg(HKEY_CLASSES_ROOT, keyPath, KEY_READ);
    QStringList names;
    if (find == 0)
        find = clsSqliteStore::Instance().FindSubKeysHolding(key.m_hKey, child, &names);
    std::printf("find=%d names=%s\n", find, qPrintable(names.join(u'|')));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == QLatin1String("read"))
        return read(args[1], args[2]);
    if (args.size() == 4 && args[0] == QLatin1String("write"))
        return write(args[1], args[2], args[3]);
    if (args.size() == 4 && args[0] == QLatin1String("read-loop"))
        return readLoop(args[1], args[2], args[3].toInt());
    if (args.size() == 3 && args[0] == QLatin1String("holding"))
        return holding(args[1], args[2]);
    std::fprintf(stderr, "store_probe: bad arguments\n");
    return 2;
}
