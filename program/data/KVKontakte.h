// Contact entries: further ways to reach an address (telephone, fax,
// e-mail, web), one row each in table PKontakte linked by the address key
// in PID. The process-wide contact object TKVKontakt holds the entry last
// loaded; the routines find, read, store and delete entries through the
// data module's work query Qy and report their errors with the plain
// message box. UI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class QWidget;

class TKVKontakt {
public:
    TKVKontakt() { Clear(); }

    std::int32_t ID = -1;
    std::int32_t PID = -1;
    QString Kontaktart;
    QString Kontaktdaten;
    bool Standard = false;
    std::int32_t FPos = -1;

    // ID, PID and FPos -1, both texts empty, Standard false.
    void Clear();
};

inline std::unique_ptr<TKVKontakt> KVKontakt;

// Clears the contact object and fills it from the entry with that ID;
// false when there is none or after an error message.
bool LoadContact(std::int32_t id);
// The ID of the address's entry with exactly that contact text, or -1.
std::int32_t FindContact(std::int32_t pid, const QString& kontaktdaten);
// Updates the address's entry with that contact text (its kind may change)
// or inserts a new one; true when a row was written.
bool SaveContact(std::int32_t pid, const QString& kontaktart, const QString& kontaktdaten);
// True when the entry was deleted.
bool DeleteContact(std::int32_t id);
// The editing dialog for one entry (id -1: a new entry of that address).
void ShowContactDialog(QWidget* owner, std::int32_t id, std::int32_t pid);
