// Text-module store TKVTextbausteine: reusable texts of the open address
// book in table Textbausteine. One process-wide instance; its query runs on
// the data module's session and database.
#pragma once

#include <memory>

class TQUELDAQuery;

class TKVTextbausteine {
public:
    TKVTextbausteine();
    ~TKVTextbausteine();
    TKVTextbausteine(const TKVTextbausteine&) = delete;
    TKVTextbausteine& operator=(const TKVTextbausteine&) = delete;

    TQUELDAQuery* QY() const { return qy_.get(); }
    // Binds the query to the open address book and runs
    // "SQL_QUELDA_CreateTables_Textbau"; true when the table is set up (a
    // failing script only makes the result false).
    bool Setup();

private:
    std::unique_ptr<TQUELDAQuery> qy_;
};

inline std::unique_ptr<TKVTextbausteine> KVTextbausteine;
