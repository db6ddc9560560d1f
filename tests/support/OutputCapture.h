// Redirects a descriptor (standard output or error) into a file for the scope
// and hands back what was written.
#pragma once

#include "TestSupport.h"

#include <string>

namespace testsupport {

class OutputCapture {
public:
    explicit OutputCapture(int fd);
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Restores the descriptor (once) and returns everything written meanwhile.
    std::string finish();

private:
    int m_fd;
    int m_saved = -1;
    TempDir m_dir;
    std::string m_text;
};

} // namespace testsupport
