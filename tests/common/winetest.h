#pragma once

// What the Windows tests need of wine itself: whether they run under it, and
// a Unix command started from a Windows program, which wine runs as a Unix
// process, for what no Windows call can do there: wine gives every file's
// owner as us or as one SID for all other users, and changes no owner.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <string>

#include <windows.h>

// wine's own ntdll exports its version; Windows' does not.
inline bool underWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// Runs `command` with the Unix shell in `folder`, under wine, and waits for
// its end; its exit status, or -1 where it could not be run. wine starts a
// Unix program from a Windows one, but hands out no handle of it and passes
// no pipe: the shell writes its status into a file, which is watched.
inline int runUnixShell(const QString& folder, const QString& command)
{
    using DosName = WCHAR*(CDECL*)(const char*);
    const auto toDos = reinterpret_cast<DosName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    WCHAR* shell = toDos ? toDos("/bin/sh") : nullptr;
    if (!shell) {
        return -1;
    }
    wchar_t tempFolder[MAX_PATH];
    wchar_t statusFile[MAX_PATH];
    int status = -1;
    if (::GetTempPathW(MAX_PATH, tempFolder) && ::GetTempFileNameW(tempFolder, L"sh", 0, statusFile)) {
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
        const HANDLE output = ::CreateFileW(statusFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = INVALID_HANDLE_VALUE;
        startup.hStdOutput = output;
        startup.hStdError = INVALID_HANDLE_VALUE;
        std::wstring line = L"sh -c \"(" + command.toStdWString() + L") >/dev/null 2>&1; echo status $?\"";
        const std::wstring where = QDir::toNativeSeparators(folder).toStdWString();
        PROCESS_INFORMATION process = {};
        const bool started = output != INVALID_HANDLE_VALUE &&
                             ::CreateProcessW(shell, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                                              where.c_str(), &startup, &process);
        if (output != INVALID_HANDLE_VALUE) {
            ::CloseHandle(output);
        }
        for (int waited = 0; started && status < 0 && waited < 10000; waited += 20) {
            QFile file(QString::fromWCharArray(statusFile));
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray text = file.readAll();
                if (text.startsWith("status ") && text.endsWith('\n')) {
                    status = text.mid(7).trimmed().toInt();
                }
            }
            ::Sleep(20);
        }
        ::DeleteFileW(statusFile);
    }
    ::HeapFree(::GetProcessHeap(), 0, shell);
    return status;
}
