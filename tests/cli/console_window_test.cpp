// The console window: how boxes and the caption reach the two streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/console_window.h"
#include "run/run.h"
#include "tests/patients/scratch.h"

namespace {

class ConsoleWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        out_ = std::fopen((dir_ + "out").c_str(), "wb");
        err_ = std::fopen((dir_ + "err").c_str(), "wb");
    }
    std::string Out()
    {
        std::fflush(out_);
        return ReadWholeFile(dir_ + "out");
    }
    std::string Err()
    {
        std::fflush(err_);
        return ReadWholeFile(dir_ + "err");
    }
    void TearDown() override
    {
        std::fclose(out_);
        std::fclose(err_);
    }

    std::string dir_;
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
};

TEST_F(ConsoleWindowTest, BoxesArePrintedAsTitleAndTextInUtf8)
{
    ConsoleWindow window(out_, err_, false);
    EXPECT_EQ(window.MessageBox("Transfert termin\xE9.\nEchec de la conversion sur 2 image(s).", kAppTitle,
                                kMbOk),
              1);
    window.MessageBox("Erreur en \xE9" "criture du fichier VEXA.", "ERREUR", kMbOk | kMbIconStop);
    window.SetCaption("123");
    EXPECT_EQ(Out(), "[Passerelle Tavro -> KX] Transfert termin\xC3\xA9.\nEchec de la conversion sur 2 image(s).\n"
                     "[ERREUR] Erreur en \xC3\xA9" "criture du fichier VEXA.\n");
    EXPECT_EQ(Err(), "") << "no progress without a terminal";
}

TEST_F(ConsoleWindowTest, ProgressLineIsClearedBeforeABoxAndAtTheEnd)
{
    ConsoleWindow window(out_, err_, true);
    window.SetCaption("12345");
    window.MessageBox("12345678", "Num\xE9ro incorrect", kMbOk);
    window.SetCaption("7");
    window.SetCaption(kFrameCaption);
    EXPECT_EQ(Err(), "\r12345\r     \r\r7\r \r");
    EXPECT_EQ(Out(), "[Num\xC3\xA9ro incorrect] 12345678\n");
}

// The line shows the time left of the run it follows once there is one.
TEST_F(ConsoleWindowTest, ProgressLineGivesTheTimeLeftOfTheRunItFollows)
{
    ConsoleWindow window(out_, err_, true);
    ::Run run(window);
    double now = 0;
    run.Clock = [&now] { return now; };
    run.BlockCount = 1000;
    run.BlocksDone = 250;
    run.CensusTaken = true;  // no picture
    window.Follow(&run);
    now = 600;
    window.SetCaption("123");
    window.SetCaption(kFrameCaption);
    EXPECT_EQ(Err(), "\r123     Temps restant estim\xC3\xA9 : 30 min\r" + std::string(37, ' ') + "\r");
}

}  // namespace
