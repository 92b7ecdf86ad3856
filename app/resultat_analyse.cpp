// The analysis's result window and the saving of its text.
#include "app/resultat_analyse.h"

#include <commdlg.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "app/resources/resource.h"
#include "run/run_window.h"

CResultatAnalyse::CResultatAnalyse(TWindow* parent, std::string text, std::string suggested)
    : TDialog(parent, "ResultatAnalyse"),
      text_(std::move(text)),
      suggested_(std::move(suggested)),
      text_edit_(this, IDC_ANALYSE_TEXTE)
{
}

void CResultatAnalyse::SetupWindow()
{
    TDialog::SetupWindow();
    // The text of a large practice passes the edit's default 32 K.
    SendMessageA(text_edit_.GetHandle(), EM_SETLIMITTEXT, 0, 0);
    text_edit_.SetText(text_.c_str());
}

bool CResultatAnalyse::EvCommand(unsigned id)
{
    static const TCommandEntry<CResultatAnalyse> table[] = {
        {IDC_ENREGISTRER, &CResultatAnalyse::CmEnregistrer},
    };
    return DispatchCommand(this, table, id) || TDialog::EvCommand(id);
}

void CResultatAnalyse::CmEnregistrer()
{
    char path[MAX_PATH] = "";
    std::snprintf(path, sizeof path, "%s", suggested_.c_str());
    OPENFILENAMEA name = {};
    name.lStructSize = sizeof name;
    name.hwndOwner = GetHandle();
    name.lpstrFilter = "Texte (*.txt)\0*.txt\0Tous les fichiers (*.*)\0*.*\0";
    name.nFilterIndex = 1;
    name.lpstrFile = path;
    name.nMaxFile = sizeof path;
    name.lpstrTitle = "Enregistrer l'analyse";
    name.lpstrDefExt = "txt";
    name.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!GetSaveFileNameA(&name))
        return;  // cancelled
    if (!SaveAnalysisText(path, text_))
        TWindow::MessageBox("Impossible d'enregistrer l'analyse.", kAppTitle, MB_OK | MB_ICONSTOP);
}

bool SaveAnalysisText(const char* path, const std::string& text)
{
    std::FILE* file = platform::Current().OpenStream(path, "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}
