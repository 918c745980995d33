// Runs the zelhost program (ZELHOST, its path) as a child process and returns its exit status
// and what it wrote to stdout and to stderr. Used by the tests that drive zelhost as a user does.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

struct HostRun {
    int exitCode = -1;
    std::string out, err;
};

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

inline std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// args: zelhost's arguments; folder: the working folder (also holds the captured output);
// env: variables set for the child (an empty value unsets the variable). posix_spawn, not fork:
// the test program may have threads running.
inline HostRun runZelhost(const std::vector<std::string>& args, const std::string& folder,
                          const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const std::string outPath = folder + "zelhost.out", errPath = folder + "zelhost.err";
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        bool replaced = false;
        for (auto& [name, value] : env) replaced = replaced || v.rfind(name + "=", 0) == 0;
        if (!replaced) vars.push_back(v);
    }
    for (auto& [name, value] : env)
        if (!value.empty()) vars.push_back(name + "=" + value);
    std::vector<char*> envp, argv{const_cast<char*>(ZELHOST)};
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> argsCopy = args;
    for (auto& a : argsCopy) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, ZELHOST, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    HostRun r;
    int status = 0;
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    r.out = readText(outPath);
    r.err = readText(errPath);
    return r;
}
