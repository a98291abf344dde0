// The data module TdmData: owner of the engine session, the database and the
// shared queries of the program. Created by the main block after the
// splash; its connection and address-book operations build on this.
#pragma once

#include <QObject>

class TdmData : public QObject {
    Q_OBJECT
public:
    explicit TdmData(QObject* owner = nullptr);
};

// Unit start-up: the address tables' required user version, the backup
// codes and the process-wide format settings (no currency string, short
// date "dd.mm.yyyy" with "." as date separator).
void InitializeData();
void FinalizeData();
