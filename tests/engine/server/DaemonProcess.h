// kvx-dbserver as a child process of a test: started with a settings file,
// its standard output and error read back, signalled and waited for.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kvx::test {

// One run of the program with its standard output and error read back.
// TemporaryFolder, when given, is the program's TMPDIR (its sessions'
// folders and the engine's scratch folder lie there); else it has this
// process's. Program, when given, is another build of the program (a
// benchmark's comparison).
class DaemonProcess {
public:
    explicit DaemonProcess(const std::string& ConfigFile, const std::string& TemporaryFolder = {},
                           const std::string& Program = KVX_DBSERVER_PROGRAM)
    {
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0)
            return;
        // Built before the fork: only exec follows it in the child.
        std::vector<std::string> entries;
        for (char** e = environ; *e != nullptr; ++e)
            if (TemporaryFolder.empty() || std::string_view(*e).substr(0, 7) != "TMPDIR=")
                entries.emplace_back(*e);
        if (!TemporaryFolder.empty())
            entries.push_back("TMPDIR=" + TemporaryFolder);
        std::vector<char*> envp;
        for (std::string& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        FPid = ::fork();
        if (FPid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ::close(out[0]);
            ::close(err[0]);
            ::execle(Program.c_str(), "kvx-dbserver", "--config", ConfigFile.c_str(), static_cast<char*>(nullptr),
                     envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        FOut = out[0];
        FErr = err[0];
    }
    ~DaemonProcess()
    {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        if (FOut >= 0)
            ::close(FOut);
        if (FErr >= 0)
            ::close(FErr);
    }
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    // The first line of standard output ("" when the program ended first).
    std::string FirstLine()
    {
        std::string line;
        char c = 0;
        while (true) {
            pollfd p{FOut, POLLIN, 0};
            if (::poll(&p, 1, 120000) <= 0 || ::read(FOut, &c, 1) != 1)
                return line;
            if (c == '\n')
                return line;
            line += c;
        }
    }
    // The main and admin ports of the "listening" line.
    bool Ports(int& Main, int& Admin)
    {
        const std::string line = FirstLine();
        return std::sscanf(line.c_str(), "kvx-dbserver: listening on main port %d, admin port %d", &Main, &Admin) == 2;
    }
    void Signal(int Number) { ::kill(FPid, Number); }
    pid_t Pid() const { return FPid; }
    // The exit status (-1 when killed by a signal).
    int Wait()
    {
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Errors()
    {
        std::string text;
        char buffer[256];
        ssize_t n = 0;
        while ((n = ::read(FErr, buffer, sizeof(buffer))) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

private:
    pid_t FPid = -1;
    int FOut = -1;
    int FErr = -1;
};

} // namespace kvx::test
