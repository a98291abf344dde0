// Address data sheet: the picture, the documents tab and the groups list.
// The picture commands, the document collection and the group commands
// with e-mail, web page, clipboard and print buttons come with the
// document store and the group window; until then the sheet shows no
// picture, an empty document list and an empty group list.
#include "addresses/sheet/fDatenblatt.h"

#include <QLabel>
#include <QListWidget>
#include <QTableWidget>

void TfrmDatenblatt::LoadAddressPicture(std::int32_t /*pid*/)
{
    imBild->clear();
}

void TfrmDatenblatt::LoadAddressDocuments()
{
    sgDokumente->setRowCount(0);
}

void TfrmDatenblatt::LoadAddressGroups()
{
    lbGruppen->clear();
}
