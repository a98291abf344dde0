// Fixture of the data sheet's tests: an open book and the sheet as execute
// prepares it, shown without its modal loop.
#pragma once

#include "addresses/sheet/fDatenblatt.h"
#include "program/core/KVProg.h"
#include "tests/app/EditBookFixture.h"

#include <QLineEdit>
#include <QTest>

#include <memory>

namespace kvx::test {

struct DatenblattTest : EditBookTest {
    std::unique_ptr<TfrmDatenblatt> sheet;
    void TearDown() override
    {
        sheet.reset();
        EditBookTest::TearDown();
    }
    // The sheet as execute prepares it, shown without its modal loop.
    TfrmDatenblatt& Show(int pid)
    {
        module->DataSelect();
        sheet = std::make_unique<TfrmDatenblatt>();
        sheet->FDataSet = module->ListDataSet();
        sheet->FPID = pid;
        sheet->FReadOnly = KVProg->ReadOnly;
        sheet->LoadAddress();
        sheet->show();
        return *sheet;
    }
    void Key(Qt::Key key, QWidget* target = nullptr) { QTest::keyClick(target ? target : sheet->dbName1, key); }
    // A new record with designation and first name line typed in.
    void TypeNew(const QString& id, const QString& name1)
    {
        sheet->NewAddress();
        sheet->dbBezeichnung->setText(id);
        sheet->dbName1->setText(name1);
    }
};

} // namespace kvx::test
