// Another program that holds the store: opens FILE, takes the lock LOCK ("BEGIN IMMEDIATE"
// keeps writers out, "BEGIN EXCLUSIVE" readers too), prints "held", and keeps it until a line
// (or the end) arrives on stdin.
#include <cstdio>

#include <sqlite3.h>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: store_holder FILE LOCK\n");
        return 2;
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, argv[2], nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "store_holder: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char line[16];
    (void)std::fgets(line, sizeof line, stdin);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}
