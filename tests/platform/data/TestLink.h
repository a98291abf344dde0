// Test fixture: a data link that records what the dataset told it.
#pragma once

#include "platform/data/DataLinks.h"

#include <string>
#include <vector>

namespace kvx::test {

// Each notification appends a text to Events, so a test can compare the order of the dataset's
// calls as well as their kind. The active and editing texts show the link's state at the moment of
// the call.
class TestLink : public data::TDataLink {
public:
    std::vector<std::string> Events;
    int Scrolled = 0;
    // Runs after "update" is recorded, so events it causes come later in Events; left empty, it is
    // skipped.
    std::function<void()> OnUpdateData;

protected:
    void ActiveChanged() override { Events.push_back(Active() ? "active" : "inactive"); }
    void DataSetChanged() override { Events.push_back("changed"); }
    void DataSetScrolled(int distance) override
    {
        Events.push_back("scrolled");
        // Sums signed distances: scrolling by 2 and then by -2 leaves 0 here, but two entries in
        // Events.
        Scrolled += distance;
    }
    void EditingChanged() override { Events.push_back(Editing() ? "editing" : "not editing"); }
    void RecordChanged(data::TField* field) override
    {
        // A null field is recorded as plain "record", without a name.
        Events.push_back(field ? "record " + field->FieldName() : "record");
    }
    void UpdateData() override
    {
        Events.push_back("update");
        if (OnUpdateData)
            OnUpdateData();
    }
    void CheckBrowseMode() override { Events.push_back("browse"); }
};

} // namespace kvx::test
