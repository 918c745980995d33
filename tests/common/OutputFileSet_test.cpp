// The files of one command appear together or not at all.
#include "OutputFileSet.h"
#include "fileSystem.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives each test a fresh folder and removes it with its contents on destruction. The path ends in
// a slash, so file names are appended directly.
struct Folder {
    std::string path;
    Folder() {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char name[] = "/tmp/outputsetXXXXXX";
        path = std::string(mkdtemp(name)) + "/";
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string text(const std::string& name) const {
        std::ifstream in(path + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Counts every entry whatever its name, so a temporary file left behind shows up too.
    size_t count() const {
        return size_t(std::distance(std::filesystem::directory_iterator(path), std::filesystem::directory_iterator()));
    }
};

} // namespace

TEST(OutputFileSet, CommittedFilesAppearTogetherOthersNever) {
    Folder dir;
    { std::ofstream(dir.path + "a.txt") << "earlier"; }
    {
        OutputFileSet set;
        std::FILE* a = set.open(dir.path + "a.txt");
        std::FILE* b = set.open(dir.path + "b.txt");
        ASSERT_TRUE(a && b);
        std::fputs("new a", a);
        // One file is closed before the commit and the other is left open, so the commit has to
        // cope with both.
        set.close(a);
        std::fputs("new b", b);
        EXPECT_EQ(dir.text("a.txt"), "earlier"); // nothing visible before the commit
        EXPECT_FALSE(fileExists(dir.path + "b.txt"));
        EXPECT_TRUE(set.commit());
    }
    EXPECT_EQ(dir.text("a.txt"), "new a");
    EXPECT_EQ(dir.text("b.txt"), "new b");
    EXPECT_EQ(dir.count(), 2u);
    {
        // Destroyed at the end of the block without a commit, which must drop both files.
        OutputFileSet set;
        std::fputs("never", set.open(dir.path + "a.txt"));
        std::fputs("never", set.open(dir.path + "c.txt"));
    }
    EXPECT_EQ(dir.text("a.txt"), "new a");
    EXPECT_EQ(dir.count(), 2u) << "uncommitted files are removed";
    OutputFileSet set;
    EXPECT_EQ(set.open(dir.path + "missing/x.txt"), nullptr);
}

// A write that fails (here the file size limit) fails the commit, which then renames nothing.
TEST(OutputFileSet, AFailedWriteCommitsNothing) {
    Folder dir;
    { std::ofstream(dir.path + "a.txt") << "earlier"; }
    // The size limit holds for a whole process, so a child takes it on and reports through its
    // exit code.
    const pid_t pid = fork();
    if (pid == 0) {
        // By default this signal would kill the child; ignored, the oversized write fails with an
        // error instead.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 1000;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(1);
        int code = 0;
        {
            OutputFileSet set;
            std::FILE* a = set.open(dir.path + "a.txt");
            std::FILE* b = set.open(dir.path + "b.txt");
            if (!a || !b) _exit(2);
            std::fputs("small", a);
            // Offers 1000 * 10 = 10000 bytes against the limit of 1000. The results of fputs are
            // ignored, so the commit itself must notice the failure.
            for (int i = 0; i < 1000; ++i) std::fputs("0123456789", b);
            std::string failed;
            if (set.commit(&failed))
                code = 3;
            else if (failed != dir.path + "b.txt")
                code = 4;
        }
        // Skips the destructor of dir, which would delete the folder the parent still checks.
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir.text("a.txt"), "earlier");
    EXPECT_EQ(dir.count(), 1u);
}
