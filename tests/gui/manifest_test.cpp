// The application manifest of both programs, read back from each executable
// with the system's resource calls (FindResource, LoadResource) and parsed by
// the system's XML parser (MSXML); then handed to the system's side-by-side
// loader (CreateActCtx), which must accept it and report its scale settings.
#include <gtest/gtest.h>

#include <windows.h>
#include <msxml2.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "tests/gui/gui_driver.h"

namespace {

// IXMLDOMDocument, as msxml2.h names it; MinGW ships no import library with
// the interface ids.
const IID kIidXmlDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

const wchar_t kAsmV1[] = L"urn:schemas-microsoft-com:asm.v1";
const wchar_t kAsmV3[] = L"urn:schemas-microsoft-com:asm.v3";
const wchar_t kCompatibility[] = L"urn:schemas-microsoft-com:compatibility.v1";
const wchar_t kSettings2005[] = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
const wchar_t kSettings2016[] = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";

struct Program {
    std::string path;
    const char* name;
};

std::vector<Program> Programs()
{
    return {{gui::ExeFolder() + "TavroKX.exe", "TavroKX"},
            {gui::ExeFolder() + "console\\tavrokx.exe", "tavrokx_console"}};
}

// Resource 1 (CREATEPROCESS_MANIFEST_RESOURCE_ID) of type 24 (RT_MANIFEST), as
// the loader finds it.
std::string ManifestBytes(const std::string& exe)
{
    HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return "";
    std::string bytes;
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1),
                                MAKEINTRESOURCEA(24));
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (data)
        bytes.assign(static_cast<const char*>(data), SizeofResource(module, found));
    FreeLibrary(module);
    return bytes;
}

std::wstring Wide(const std::string& utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::wstring TakeBstr(BSTR text)
{
    std::wstring s = text ? std::wstring(text, SysStringLen(text)) : L"";
    SysFreeString(text);
    return s;
}

// One element of the parsed manifest: its namespace, attributes and text.
struct Element {
    std::wstring ns;
    std::wstring text;
    IXMLDOMNode* node = nullptr;

    std::wstring Attribute(const wchar_t* name) const
    {
        IXMLDOMNamedNodeMap* attributes = nullptr;
        std::wstring value = L"<missing>";
        if (node->get_attributes(&attributes) == S_OK && attributes) {
            BSTR key = SysAllocString(name);
            IXMLDOMNode* attribute = nullptr;
            if (attributes->getNamedItem(key, &attribute) == S_OK && attribute) {
                BSTR text = nullptr;
                attribute->get_text(&text);
                value = TakeBstr(text);
                attribute->Release();
            }
            SysFreeString(key);
            attributes->Release();
        }
        return value;
    }
};

class ParsedManifest {
public:
    explicit ParsedManifest(const std::string& bytes)
    {
        CLSID clsid;
        if (FAILED(CLSIDFromProgID(L"Msxml2.DOMDocument.3.0", &clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kIidXmlDocument,
                                    reinterpret_cast<void**>(&document_))))
            return;
        // The resource is UTF-8; the parser takes the text as UTF-16.
        BSTR text = SysAllocString(Wide(bytes).c_str());
        VARIANT_BOOL ok = VARIANT_FALSE;
        parsed_ = document_->loadXML(text, &ok) == S_OK && ok == VARIANT_TRUE;
        SysFreeString(text);
    }
    ~ParsedManifest()
    {
        for (Element& e : elements_)
            e.node->Release();
        if (document_)
            document_->Release();
    }
    ParsedManifest(const ParsedManifest&) = delete;
    ParsedManifest& operator=(const ParsedManifest&) = delete;

    bool Parsed() const { return parsed_; }

    // Every element of that name (without prefix) in the namespace `ns`.
    std::vector<const Element*> All(const wchar_t* name, const wchar_t* ns)
    {
        std::vector<const Element*> found;
        IXMLDOMNodeList* list = nullptr;
        BSTR tag = SysAllocString(name);
        if (document_->getElementsByTagName(tag, &list) == S_OK && list) {
            IXMLDOMNode* node = nullptr;
            while (list->nextNode(&node) == S_OK && node) {
                BSTR uri = nullptr, text = nullptr;
                node->get_namespaceURI(&uri);
                node->get_text(&text);
                Element e{TakeBstr(uri), TakeBstr(text), node};
                if (e.ns == ns) {
                    elements_.push_back(e);
                    found.push_back(&elements_.back());
                } else {
                    node->Release();
                }
            }
            list->Release();
        }
        SysFreeString(tag);
        return found;
    }

    // The one element of that name and namespace; null when there are none or several.
    const Element* One(const wchar_t* name, const wchar_t* ns)
    {
        std::vector<const Element*> all = All(name, ns);
        return all.size() == 1 ? all[0] : nullptr;
    }

private:
    IXMLDOMDocument* document_ = nullptr;
    bool parsed_ = false;
    std::deque<Element> elements_;  // a deque keeps the addresses handed out
};

class Com {
public:
    Com() { CoInitialize(nullptr); }
    ~Com() { CoUninitialize(); }
};

TEST(Manifest, BothProgramsCarryStylesScaleAwarenessNoElevationAndTheSupportedSystems)
{
    Com com;
    for (const Program& program : Programs()) {
        SCOPED_TRACE(program.path);
        std::string bytes = ManifestBytes(program.path);
        ASSERT_FALSE(bytes.empty()) << "no RT_MANIFEST resource 1";
        ParsedManifest manifest(bytes);
        ASSERT_TRUE(manifest.Parsed()) << bytes;

        const Element* root = manifest.One(L"assembly", kAsmV1);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->Attribute(L"manifestVersion"), L"1.0");

        // The program's own identity first, then the common controls 6 it depends on.
        std::vector<const Element*> identities = manifest.All(L"assemblyIdentity", kAsmV1);
        ASSERT_EQ(identities.size(), 2u);
        EXPECT_EQ(identities[0]->Attribute(L"name"), L"PasserelleTavroKX." + Wide(program.name));
        EXPECT_EQ(identities[0]->Attribute(L"type"), L"win32");
        const Element* controls = identities[1];
        ASSERT_NE(manifest.One(L"dependentAssembly", kAsmV1), nullptr);
        EXPECT_EQ(controls->Attribute(L"name"), L"Microsoft.Windows.Common-Controls");
        EXPECT_EQ(controls->Attribute(L"version"), L"6.0.0.0");
        EXPECT_EQ(controls->Attribute(L"type"), L"win32");
        EXPECT_EQ(controls->Attribute(L"publicKeyToken"), L"6595b64144ccf1df");
        EXPECT_EQ(controls->Attribute(L"processorArchitecture"), L"*");
        EXPECT_EQ(controls->Attribute(L"language"), L"*");

        const Element* level = manifest.One(L"requestedExecutionLevel", kAsmV3);
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(level->Attribute(L"level"), L"asInvoker");
        EXPECT_EQ(level->Attribute(L"uiAccess"), L"false");

        std::set<std::wstring> systems;
        for (const Element* os : manifest.All(L"supportedOS", kCompatibility))
            systems.insert(os->Attribute(L"Id"));
        EXPECT_EQ(systems, (std::set<std::wstring>{
                               L"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
                               L"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
                               L"{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
                               L"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
                           }));

        const Element* dpiAware = manifest.One(L"dpiAware", kSettings2005);
        ASSERT_NE(dpiAware, nullptr);
        EXPECT_EQ(dpiAware->text, L"true");
        const Element* dpiAwareness = manifest.One(L"dpiAwareness", kSettings2016);
        ASSERT_NE(dpiAwareness, nullptr);
        EXPECT_EQ(dpiAwareness->text, L"PerMonitorV2");
        // Both settings sit in the application's windowsSettings.
        EXPECT_EQ(manifest.All(L"windowsSettings", kAsmV3).size(), 1u);
    }
}

// The side-by-side loader builds an activation context from the resource,
// as it does when the program starts, and reads the scale settings from it.
TEST(Manifest, TheSystemLoaderAcceptsItAndReadsTheScaleSettings)
{
    for (const Program& program : Programs()) {
        SCOPED_TRACE(program.path);
        ACTCTXA request = {};
        request.cbSize = sizeof request;
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = program.path.c_str();
        request.lpResourceName = MAKEINTRESOURCEA(1);
        HANDLE context = CreateActCtxA(&request);
        ASSERT_NE(context, INVALID_HANDLE_VALUE) << "error " << GetLastError();

        auto setting = [&](const wchar_t* ns, const wchar_t* name) {
            wchar_t value[64] = {};
            SIZE_T written = 0;
            if (!QueryActCtxSettingsW(0, context, ns, name, value, 64, &written))
                return std::wstring(L"<error ") + std::to_wstring(GetLastError()) + L">";
            return std::wstring(value);
        };
        EXPECT_EQ(setting(kSettings2005, L"dpiAware"), L"true");
        EXPECT_EQ(setting(kSettings2016, L"dpiAwareness"), L"PerMonitorV2");
        ReleaseActCtx(context);
    }
}

}  // namespace
