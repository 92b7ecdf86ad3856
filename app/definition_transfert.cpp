// The transfer definition dialog and its folder browser.
#include "app/definition_transfert.h"

#include <cstdio>
#include <cstring>

#include "app/resources/resource.h"
#include "run/run_window.h"

namespace {

constexpr char kDbfDefault[] = "C:\\KX\\PATIENTS.DBF";
constexpr char kVexaDefault[] = "C:\\KALVOR GESTION\\PATIENTS.TXT";
constexpr char kPathTooLong[] = "Chemin trop long : 259 caract\xE8res au plus.";

}  // namespace

bool JoinBrowsedPath(const char* folder, const char* fileName, char (&out)[platform::kMaxPath])
{
    size_t folderLength = std::strlen(folder);
    size_t length = folderLength + 1 + std::strlen(fileName);
    if (length >= sizeof out)
        return false;
    std::memcpy(out, folder, folderLength);
    out[folderLength] = platform::kPathSep;
    std::strcpy(out + folderLength + 1, fileName);
    return true;
}

CDefinitionTransfert::CDefinitionTransfert(TWindow* parent, char* source, char* target, int* format)
    : TDialog(parent, "DefTransfert"),
      source_(source),
      target_(target),
      format_(format),
      source_edit_(this, IDC_SOURCE),
      target_edit_(this, IDC_CIBLE),
      dbf_(this, IDC_FORMAT_DBF),
      vexa_(this, IDC_FORMAT_VEXA)
{
}

CDefinitionTransfert::~CDefinitionTransfert() = default;

void CDefinitionTransfert::SetupWindow()
{
    TDialog::SetupWindow();
    source_edit_.SetText(source_);
    dbf_.Check();
    CmFormatDbf();
}

bool CDefinitionTransfert::EvCommand(unsigned id)
{
    static const TCommandEntry<CDefinitionTransfert> table[] = {
        {IDOK, &CDefinitionTransfert::CmOk},
        {IDC_ANALYSER, &CDefinitionTransfert::CmAnalyser},
        {IDC_FORMAT_VEXA, &CDefinitionTransfert::CmFormatVexa},
        {IDC_FORMAT_DBF, &CDefinitionTransfert::CmFormatDbf},
        {IDC_PARCOURIR_DEPART, &CDefinitionTransfert::CmParcourirDepart},
        {IDC_PARCOURIR_ARRIVEE, &CDefinitionTransfert::CmParcourirArrivee},
    };
    return DispatchCommand(this, table, id) || TDialog::EvCommand(id);
}

bool CDefinitionTransfert::TakeChoices()
{
    // A path too long is not cut short: the operator corrects it first.
    if (!ReadPath(source_edit_, source_) || !ReadPath(target_edit_, target_))
        return false;
    *format_ = dbf_.GetCheck() == BST_CHECKED ? 0 : 1;
    return true;
}

void CDefinitionTransfert::CmOk()
{
    if (TakeChoices())
        TDialog::CmOk();
}

void CDefinitionTransfert::CmAnalyser()
{
    if (TakeChoices())
        CloseWindow(IDC_ANALYSER);
}

void CDefinitionTransfert::CmFormatDbf() { target_edit_.SetText(kDbfDefault); }

void CDefinitionTransfert::CmFormatVexa() { target_edit_.SetText(kVexaDefault); }

void CDefinitionTransfert::CmParcourirDepart()
{
    char folder[platform::kMaxPath];
    if (BrowseForFolder(folder))
        SetBrowsedPath(source_edit_, folder, "CLIENTS.DAT");
}

void CDefinitionTransfert::CmParcourirArrivee()
{
    char folder[platform::kMaxPath];
    if (BrowseForFolder(folder))
        SetBrowsedPath(target_edit_, folder, dbf_.GetCheck() == BST_CHECKED ? "PATIENTS.DBF" : "PATIENTS.TXT");
}

bool CDefinitionTransfert::BrowseForFolder(char (&buffer)[platform::kMaxPath])
{
    // The browser's tree is made of shell objects: COM must be ready on this thread.
    HRESULT com = CoInitialize(nullptr);
    char display[MAX_PATH];
    BROWSEINFOA info = {};
    info.hwndOwner = GetHandle();
    info.pszDisplayName = display;
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST item = SHBrowseForFolderA(&info);
    bool found = false;
    if (item) {
        char path[MAX_PATH];
        if (SHGetPathFromIDListA(item, path)) {
            std::snprintf(buffer, sizeof buffer, "%s", path);
            found = true;
        }
        IMalloc* shellMalloc = nullptr;
        if (SUCCEEDED(SHGetMalloc(&shellMalloc))) {
            shellMalloc->Free(item);
            shellMalloc->Release();
        }
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return found;
}

void CDefinitionTransfert::SetBrowsedPath(TEdit& edit, const char* folder, const char* fileName)
{
    char path[platform::kMaxPath];
    if (JoinBrowsedPath(folder, fileName, path))
        edit.SetText(path);
    else
        TellPathTooLong();
}

bool CDefinitionTransfert::ReadPath(const TEdit& edit, char* path)
{
    if (edit.GetTextLength() >= platform::kMaxPath) {
        TellPathTooLong();
        return false;
    }
    edit.GetText(path, platform::kMaxPath);
    return true;
}

void CDefinitionTransfert::TellPathTooLong() { TWindow::MessageBox(kPathTooLong, kAppTitle, MB_OK | MB_ICONEXCLAMATION); }
