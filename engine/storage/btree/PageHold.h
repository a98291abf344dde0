// A fetched index page held for the length of a scope: given back to the
// cache on every path out, errors included.
#pragma once

#include "engine/storage/cursor/Cursor.h"

namespace kvx {

class TPageHold {
public:
    explicit TPageHold(TQUELDACursor& cursor, TQUELDAPage* page = nullptr) : cursor_(cursor), page_(page) {}
    ~TPageHold() { reset(); }
    TPageHold(const TPageHold&) = delete;
    TPageHold& operator=(const TPageHold&) = delete;

    TQUELDAPage* get() const { return page_; }
    TQUELDAPage*& ref() { return page_; }
    TQUELDAPage* operator->() const { return page_; }
    TQUELDAPage& operator*() const { return *page_; }
    explicit operator bool() const { return page_ != nullptr; }
    void reset(TQUELDAPage* page = nullptr)
    {
        if (page_ != nullptr && page_ != page)
            cursor_.PutPage(page_);
        page_ = page;
    }
    TQUELDAPage* release()
    {
        TQUELDAPage* p = page_;
        page_ = nullptr;
        return p;
    }

private:
    TQUELDACursor& cursor_;
    TQUELDAPage* page_;
};

} // namespace kvx
