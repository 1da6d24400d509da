// Starts the disk writes of a database and of its log while a large save
// goes on, so that each sync it ends with (the commit's, of the log; the
// checkpoint's, of the file) waits for the last part only, not for hundreds
// of megabytes at once. A hint only: where a file cannot be opened, or on a
// system without it, the syncs do it all, as before.
//
// Its descriptors read only and take no lock, but closing a descriptor of a
// file drops every POSIX lock the process holds on it, SQLite's included:
// destroy it only after every connection to the database in this process
// has closed.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace talvo::standin::db {

class DiskWriteback {
public:
    explicit DiskWriteback(const std::string& database);
    ~DiskWriteback();
    DiskWriteback(const DiskWriteback&) = delete;
    DiskWriteback& operator=(const DiskWriteback&) = delete;

private:
    void run() noexcept;

    std::string database_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;  // last, so that it starts with everything above in place
};

}  // namespace talvo::standin::db
