// CResultatAnalyse: the modal dialog "ResultatAnalyse" showing the text of an
// analysis (the report the run would write and what it will need), read-only,
// with "Enregistrer..." to save it as a text file where the operator chooses.
#pragma once

#include <string>

#include "app/framework/dialog.h"
#include "platform/platform.h"

class CResultatAnalyse : public TDialog {
public:
    // `text`: Windows-1252 with CR LF line ends; `suggested`: the file name
    // the save dialog proposes (a full path or a bare name).
    CResultatAnalyse(TWindow* parent, std::string text, std::string suggested);

    void SetupWindow() override;
    bool EvCommand(unsigned id) override;

    void CmEnregistrer();

private:
    std::string text_;
    std::string suggested_;
    TEdit text_edit_;
};

// Writes `text` as it is into a new file at `path` (replacing one of that
// name); false when it cannot be written whole.
bool SaveAnalysisText(const char* path, const std::string& text);
