// School data objects.
#include "program/data/KVSchule.h"

#include "program/core/Kvdate.h"
#include "program/settings/KVEinstellungen.h"
#include "platform/rtl/Clock.h"

// Creates and frees the process-wide school and pupil objects, and turns qualification codes into
// display texts.
TKVSchule::TKVSchule(rtl::TDateTime today)
    : Schuljahr(SchoolYearText("/", today)), Halbjahr(HalfYearOf(today))
{
}

void InitializeKVSchule()
{
    KVSchule = std::make_unique<TKVSchule>(rtl::Today());
    KVSchueler = std::make_unique<TKVSchueler>();
}

void FinalizeKVSchule()
{
    KVSchule.reset();
    KVSchueler.reset();
}

QString GetAbschlussBezeichnung(const QString& code)
{
    // Without an options object the lookup counts as empty, so the caller gets the code itself
    // back.
    const QString text = KVOptions ? KVOptions->GetBezeichnungFromName("ABSCHLUSS", code) : QString();
    return text.isEmpty() ? code : text;
}
