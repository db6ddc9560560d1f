#include "OutputCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace testsupport {

OutputCapture::OutputCapture(int fd) : m_fd(fd) {
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    m_saved = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int file = open((m_dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, fd);
    close(file);
}

OutputCapture::~OutputCapture() {
    finish();
}

std::string OutputCapture::finish() {
    if (m_saved >= 0) {
        std::fflush(nullptr);
        std::cout.flush();
        std::cerr.flush();
        dup2(m_saved, m_fd);
        close(m_saved);
        m_saved = -1;
        m_text = readFile(m_dir / "out");
    }
    return m_text;
}

} // namespace testsupport
