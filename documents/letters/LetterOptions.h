// MERGE CALL POINT: the view options and the letterhead flag the letter
// windows share. They belong to the word-processor options unit (KVWPT:
// `WPTOptions`, `Formularkopf`); until the letter windows are joined with it
// they live here, and every use goes through these two names so the switch
// is one include.
#pragma once

struct TLetterViewOptions {
    bool KorrektAnfuehrungszeichen = true;
    bool ShowCR = false;
    bool ShowSPC = true;
    bool ShowGridlines = false;
    bool ShowFields = false;
    bool ShowBookmarks = false;
    bool ShowToolbar = true;
    bool ShowRuler = true;
    bool ShowStatus = true;
};

inline TLetterViewOptions& LetterWPTOptions()
{
    static TLetterViewOptions options;
    return options;
}

inline bool& LetterFormularkopf()
{
    static bool on = false;
    return on;
}
