// Helpers of the results page's logic tests.
#pragma once

#include <clocale>
#include <ctime>
#include <cstdlib>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace kvtest {

// A broken-down time of the given calendar fields (month 1-12).
inline struct tm CalendarTm(int year, int month, int day, int hour, int minute, int second = 0) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return t;
}

// A locale other than C for the tests that show texts stay English: built
// with localedef into a scratch LOCPATH when the system has not installed it.

class ScopedLocale {
public:
    explicit ScopedLocale(const std::string& name) {
        m_previous = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, name.c_str())) {
            m_active = true;
            return;
        }
        char tmpl[] = "/tmp/kv-locale-XXXXXX";
        if (!mkdtemp(tmpl)) {
            m_why = "no scratch folder";
            return;
        }
        m_dir = tmpl;
        const std::string base = name.substr(0, name.find('.'));
        const std::string cmd = "localedef -i " + base + " -f UTF-8 '" + m_dir + "/" + name + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) > 1) {  // 1: warnings only
            m_why = "localedef cannot build " + name;
            return;
        }
        setenv("LOCPATH", m_dir.c_str(), 1);
        m_active = std::setlocale(LC_ALL, name.c_str()) != nullptr;
        if (!m_active) m_why = "locale " + name + " unavailable";
    }
    ~ScopedLocale() {
        std::setlocale(LC_ALL, m_previous.c_str());
        unsetenv("LOCPATH");
        if (!m_dir.empty()) std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    bool active() const { return m_active; }
    const std::string& why() const { return m_why; }

private:
    std::string m_previous, m_dir, m_why;
    bool m_active = false;
};

}  // namespace kvtest
