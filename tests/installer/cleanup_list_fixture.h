// Tests that link the installer's cleanup list: the runtime started once per program,
// messages silent, a fresh list per test beside a scratch directory, every record freed
// afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <kelp/init.h>

#include "PlomStub.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

class CleanupListTest : public ::testing::Test
{
protected:
    explicit CleanupListTest(const wchar_t *dirPrefix) : dir(dirPrefix) {}

    static void SetUpTestSuite() { ASSERT_EQ(RTR3Init(0, nullptr, 4), 0); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        silent = true;
        InitCleanupList();
    }
    void TearDown() override { FreeCleanupRecords(); }

    static std::string U8(const std::wstring &path) { return plomtest::WideToUtf8(path); }

    plomtest::TempDir dir;
};
