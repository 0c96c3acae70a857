// The service manager of this platform (systemd): one unit file written to the
// unit folder, and systemctl run for reload, enable, disable, start, stop and
// the state query. The unit folder ($ZARN_UNIT_DIR) and the systemctl program
// ($ZARN_SYSTEMCTL) can be changed through the environment, so that tests use
// a temporary folder and a stand-in program. systemctl gets its arguments as
// an argument vector, never through a shell.
#pragma once

#include <string>
#include <vector>

class ServiceManager
{
public:
    enum class State
    {
        Unknown,        // the query failed or gave a state we do not know
        Stopped,
        StartPending,
        StopPending,
        Running
    };

    // unitName is the unit file's name, such as "zarnrx.service".
    explicit ServiceManager(const char* unitName);

    // Full path of the unit file in the unit folder.
    std::string UnitPath() const;
    bool IsInstalled() const;

    // Writes the unit (Type=notify, started at boot, never restarted) that
    // runs program with no arguments, with the environment variables given as
    // "NAME=value" and, when above 0, the manager's limit for a stop; then
    // reloads the manager and enables the unit. False when the unit exists
    // already, or when a step failed (the unit is removed again then).
    bool Install(const char* description, const char* program, const std::vector<std::string>& environment,
                 int stopTimeoutSeconds = 0);

    // Disables the unit, deletes its file and reloads the manager.
    bool Remove();

    bool QueryState(State& state);
    bool Start();
    bool Stop();

    // The unit file's text; exposed for tests of its quoting.
    static std::string UnitText(const char* description, const char* program,
                                const std::vector<std::string>& environment, int stopTimeoutSeconds = 0);

private:
    // Runs systemctl with the arguments; its exit code 0 gives true. The
    // first line of its standard output goes to output when given.
    bool Systemctl(const std::vector<std::string>& arguments, std::string* output = nullptr);

    std::string m_UnitName;
};
