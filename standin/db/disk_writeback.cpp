#include "standin/db/disk_writeback.h"

#include <chrono>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace talvo::standin::db {
namespace {

#ifdef __linux__
constexpr std::chrono::milliseconds kEvery{50};

// A descriptor that reads `path`, opened once the file is there (a log is
// made by the first write).
class Descriptor {
public:
    explicit Descriptor(std::string path) : path_(std::move(path)) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    // Starts writing what is dirty of the file, without waiting for it.
    void start_writes() {
        if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ >= 0) static_cast<void>(::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE));
    }

private:
    std::string path_;
    int fd_ = -1;
};
#endif

}  // namespace

DiskWriteback::DiskWriteback(const std::string& database)
    : database_(database), thread_([this] { run(); }) {}

DiskWriteback::~DiskWriteback() {
    {
        const std::lock_guard lock{mutex_};
        stopping_ = true;
    }
    stop_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DiskWriteback::run() noexcept {
#ifdef __linux__
    try {
        Descriptor file{database_};
        Descriptor log{database_ + "-wal"};
        std::unique_lock lock{mutex_};
        do {
            lock.unlock();
            log.start_writes();
            file.start_writes();
            lock.lock();
        } while (!stop_.wait_for(lock, kEvery, [&] { return stopping_; }));
    } catch (...) {
        // A hint only: the syncs write all the same.
    }
#endif
}

}  // namespace talvo::standin::db
