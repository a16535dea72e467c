// How the installer turns the Windows Installer's answer into its own result and message.
// Stand-ins take the place of the installer service's functions and of the message box in
// the lazy binding slots, so every answer can be given without a package, and what the
// user would be shown is recorded instead of shown.
#include <gtest/gtest.h>

#include <windows.h>
#include <msi.h>

#include <string>
#include <vector>

#include <kelp/init.h>

#include "PlomStub.h"
#include "PlomStubLazy.h"
#include "support/message_text.h"
#include "support/process_runner.h"

extern "C" decltype(&::MsiInstallProductW) lazySlotMsiInstallProductW __asm__(LAZY_IMP_NAME(MsiInstallProductW, 8));
extern "C" decltype(&::MsiSetInternalUI) lazySlotMsiSetInternalUI __asm__(LAZY_IMP_NAME(MsiSetInternalUI, 8));
extern "C" decltype(&::MessageBoxW) lazySlotMessageBoxW __asm__(LAZY_IMP_NAME(MessageBoxW, 16));

namespace {

struct ShownBox
{
    std::string text;
    UINT style;
};

UINT installAnswer = 0;
unsigned installCalls = 0;
std::vector<ShownBox> shown;

UINT WINAPI StandInInstallProduct(LPCWSTR, LPCWSTR)
{
    installCalls++;
    return installAnswer;
}

INSTALLUILEVEL WINAPI StandInSetInternalUI(INSTALLUILEVEL, HWND *)
{
    return INSTALLUILEVEL_DEFAULT;
}

int WINAPI StandInMessageBox(HWND, LPCWSTR text, LPCWSTR, UINT style)
{
    shown.push_back({ plomtest::WideToUtf8(text), style });
    return IDOK;
}

// Puts the stand-ins into the slots for one test and the previous contents back after it.
class MsiResultTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(RTR3Init(0, nullptr, 4), 0); }

    void SetUp() override
    {
        savedInstall = lazySlotMsiInstallProductW;
        savedSetUi = lazySlotMsiSetInternalUI;
        savedBox = lazySlotMessageBoxW;
        lazySlotMsiInstallProductW = StandInInstallProduct;
        lazySlotMsiSetInternalUI = StandInSetInternalUI;
        lazySlotMessageBoxW = StandInMessageBox;
        silent = false;
        installCalls = 0;
        shown.clear();
    }

    void TearDown() override
    {
        lazySlotMsiInstallProductW = savedInstall;
        lazySlotMsiSetInternalUI = savedSetUi;
        lazySlotMessageBoxW = savedBox;
    }

    decltype(&::MsiInstallProductW) savedInstall = nullptr;
    decltype(&::MsiSetInternalUI) savedSetUi = nullptr;
    decltype(&::MessageBoxW) savedBox = nullptr;
};

struct ResultCase
{
    const char *name;
    UINT answer;
    int result;
    std::string text;   // the one message box; empty: none
};

void ExpectMapping(const ResultCase &c)
{
    SCOPED_TRACE(c.name);
    installAnswer = c.answer;
    shown.clear();
    EXPECT_EQ(InstallMsiPackage("C:\\x\\package.msi", "", nullptr), c.result);
    EXPECT_EQ(installCalls, 1u);
    installCalls = 0;
    if (c.text.empty())
    {
        EXPECT_TRUE(shown.empty()) << shown[0].text;
        return;
    }
    ASSERT_EQ(shown.size(), 1u);
    // A text from a message table keeps the table's line end.
    std::string const &text = shown[0].text;
    EXPECT_EQ(text.substr(0, c.text.size()), c.text);
    EXPECT_EQ(text.find_first_not_of("\r\n", c.text.size()), std::string::npos) << text;
    EXPECT_EQ(shown[0].style, (UINT)(MB_OK | MB_ICONERROR));
}

TEST_F(MsiResultTest, AnswersWithACaseOfTheirOwn)
{
    const ResultCase cases[] = {
        { "success", ERROR_SUCCESS, 0, "" },
        { "reboot required", ERROR_SUCCESS_REBOOT_REQUIRED, EXIT_REBOOT_CODE, "" },
        { "cancelled by the user", ERROR_INSTALL_USEREXIT, EXIT_FAILURE_CODE, "" },
        { "installer too old", ERROR_INSTALL_PACKAGE_VERSION, EXIT_FAILURE_CODE,
          "This installation package cannot be installed by the Windows Installer service.\n"
          "You must install a Windows service pack that contains a newer version of the "
          "Windows Installer service." },
        { "other platform", ERROR_INSTALL_PLATFORM_UNSUPPORTED, EXIT_FAILURE_CODE,
          "This installation package is not supported on this platform." },
    };
    for (const ResultCase &c : cases)
        ExpectMapping(c);
}

TEST_F(MsiResultTest, OtherAnswersAreFailuresInTheSystemsWords)
{
    // A reboot that the installer already started is no success of this run.
    std::string const rebootStarted = plomtest::MessageTableText(ERROR_SUCCESS_REBOOT_INITIATED);
    ASSERT_FALSE(rebootStarted.empty());
    ExpectMapping({ "reboot initiated", ERROR_SUCCESS_REBOOT_INITIATED, EXIT_FAILURE_CODE,
                    "Installation failed! Error: " + rebootStarted });

    // 0x2000ABCD is in the range of application-defined codes: no table has it.
    UINT const unknown = 0x2000ABCD;
    ASSERT_EQ(plomtest::MessageTableText(unknown), "");
    ExpectMapping({ "no text", unknown, EXIT_FAILURE_CODE, "Installation failed! Error: " + std::to_string(unknown) });
}

TEST_F(MsiResultTest, NetworkErrorNumbersUseTheNetworkMessageTable)
{
    // A number of the network range whose text only the system's network table has.
    wchar_t systemDir[MAX_PATH];
    UINT const n = GetSystemDirectoryW(systemDir, MAX_PATH);
    ASSERT_GT(n, 0u);
    HMODULE netmsg = LoadLibraryExW((std::wstring(systemDir, n) + L"\\netmsg.dll").c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE);
    if (!netmsg)
    {
        // No network table (wine has none): the number is all there is to tell.
        UINT const number = 2102;
        ASSERT_EQ(plomtest::MessageTableText(number), "");
        ExpectMapping({ "network, no table", number, EXIT_FAILURE_CODE,
                        "Installation failed! Error: " + std::to_string(number) });
        return;
    }
    UINT number = 0;
    std::string text;
    for (UINT candidate = 2100; candidate <= 2999 && number == 0; candidate++)
    {
        text = plomtest::MessageTableText(candidate, netmsg);
        if (!text.empty() && plomtest::MessageTableText(candidate).empty())
            number = candidate;
    }
    FreeLibrary(netmsg);
    ASSERT_NE(number, 0u) << "netmsg.dll has no text of its own in 2100..2999";
    ExpectMapping({ "network", number, EXIT_FAILURE_CODE, "Installation failed! Error: " + text });
}

TEST_F(MsiResultTest, SilentRunsShowNoMessageBox)
{
    silent = true;
    installAnswer = ERROR_INSTALL_PLATFORM_UNSUPPORTED;
    EXPECT_EQ(InstallMsiPackage("C:\\x\\package.msi", "", nullptr), EXIT_FAILURE_CODE);
    EXPECT_TRUE(shown.empty());
}

} // namespace
