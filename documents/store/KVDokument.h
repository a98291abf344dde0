// Document store TKVDokumente: documents of the open address book in table
// Dokumente. One process-wide instance; its query runs on the data
// module's session and database.
#pragma once

#include <memory>

class TQUELDAQuery;

class TKVDokumente {
public:
    TKVDokumente();
    ~TKVDokumente();
    TKVDokumente(const TKVDokumente&) = delete;
    TKVDokumente& operator=(const TKVDokumente&) = delete;

    TQUELDAQuery* QY() const { return qy_.get(); }
    // Set when an operation of the store changed table Dokumente.
    bool MChanged = false;
    // Binds the query to the open address book and runs
    // "SQL_QUELDA_CreateTables_Dokumente"; errors go to the caller.
    bool Setup();

private:
    std::unique_ptr<TQUELDAQuery> qy_;
};

inline std::unique_ptr<TKVDokumente> KVDokumente;
