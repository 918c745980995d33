#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PlatformFile.h"
#include "fileSystem.h"

namespace {
std::string tempPath(const char* name) { return tempFolder() + "zel-test-" + std::to_string(::getpid()) + name; }
} // namespace

TEST(PlatformFile, ThreeModesExactTransfersSeekAndTruncate) {
    const std::string path = tempPath("-file.bin");
    PlatformFile f;
    EXPECT_FALSE(f.open(path, FileOpenMode::ExistingReadWrite)); // must exist
    ASSERT_TRUE(f.open(path, FileOpenMode::CreateReadWrite));
    EXPECT_FALSE(f.open(path, FileOpenMode::CreateReadWrite)); // already open
    const char text[] = "0123456789";
    ASSERT_TRUE(f.writeExact(text, 10));
    uint64_t size = 0;
    ASSERT_TRUE(f.size(&size));
    EXPECT_EQ(size, 10u);
    ASSERT_TRUE(f.seek(4));
    ASSERT_TRUE(f.truncateAtPointer());
    ASSERT_TRUE(f.size(&size));
    EXPECT_EQ(size, 4u);
    ASSERT_TRUE(f.seek(0));
    char back[8] = {};
    EXPECT_TRUE(f.readExact(back, 4));
    EXPECT_EQ(std::string(back, 4), "0123");
    EXPECT_FALSE(f.readExact(back, 1)); // short read at the end is a failure
    f.close();

    ASSERT_TRUE(f.open(path, FileOpenMode::ExistingReadOnly));
    EXPECT_TRUE(f.isReadOnly());
    EXPECT_FALSE(f.writeExact(text, 1));
    EXPECT_FALSE(f.truncateAtPointer());
    f.close();

    ASSERT_TRUE(f.open(path, FileOpenMode::CreateReadWrite)); // replaces the old file
    ASSERT_TRUE(f.size(&size));
    EXPECT_EQ(size, 0u);
    f.close();
    EXPECT_TRUE(deleteFile(path));
    EXPECT_FALSE(f.open(path, static_cast<FileOpenMode>(3)));
}

// An open file holds a lock: a writer excludes every other opener, readers only writers, and
// a refused create leaves the holder's bytes alone (emptying them would cut a mapped file).
TEST(PlatformFile, AnOpenFileLocksOutConflictingOpeners) {
    const std::string path = tempPath("-locked.bin");
    struct Case {
        FileOpenMode held, asked;
        bool allowed;
    };
    constexpr Case kCases[] = {
        {FileOpenMode::ExistingReadWrite, FileOpenMode::ExistingReadWrite, false},
        {FileOpenMode::ExistingReadWrite, FileOpenMode::CreateReadWrite, false},
        {FileOpenMode::ExistingReadWrite, FileOpenMode::ExistingReadOnly, false},
        {FileOpenMode::ExistingReadOnly, FileOpenMode::CreateReadWrite, false},
        {FileOpenMode::ExistingReadOnly, FileOpenMode::ExistingReadOnly, true},
    };
    for (const Case& c : kCases) {
        PlatformFile writer;
        ASSERT_TRUE(writer.open(path, FileOpenMode::CreateReadWrite));
        ASSERT_TRUE(writer.writeExact("frames", 6));
        writer.close();
        PlatformFile holder, other;
        ASSERT_TRUE(holder.open(path, c.held));
        EXPECT_EQ(fileLockedElsewhere(path), true);
        EXPECT_EQ(other.open(path, c.asked), c.allowed) << int(c.held) << " " << int(c.asked);
        EXPECT_EQ(other.lockRefused(), !c.allowed);
        uint64_t size = 0;
        ASSERT_TRUE(holder.size(&size));
        EXPECT_EQ(size, 6u);
        other.close();
        holder.close();
        EXPECT_FALSE(fileLockedElsewhere(path));
        EXPECT_TRUE(other.open(path, c.asked)); // free again once the holder closed
        EXPECT_FALSE(other.lockRefused());
    }
    EXPECT_TRUE(deleteFile(path));
}

// A FIFO or a folder where a file is expected: every mode refuses it at once (opening a FIFO
// for reading would otherwise wait for a writer for good) and so does the lock probe. The
// checks run in a child under an alarm, so that a hang fails the test instead of the run.
TEST(PlatformFile, NoRegularFileIsRefusedWithoutBlocking) {
    const std::string fifo = tempPath("-fifo");
    const std::string folder = tempPath("-folder");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(makeDirectory(folder));
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(5);
        int failures = 0;
        for (const std::string& path : {fifo, folder}) {
            for (FileOpenMode mode :
                 {FileOpenMode::ExistingReadOnly, FileOpenMode::ExistingReadWrite, FileOpenMode::CreateReadWrite}) {
                PlatformFile f;
                if (f.open(path, mode) || !f.notRegularFile()) ++failures;
            }
            if (fileLockedElsewhere(path) || isRegularFile(path)) ++failures;
        }
        ::_exit(failures);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_TRUE(deleteFile(fifo));
    EXPECT_EQ(::rmdir(folder.c_str()), 0);
}
