// BlockSource: a source read in stream mode, fed to the task's converter in
// blocks of ConvertManager::kBlockSize bytes; the task's position counts the
// bytes fed. A thread of its own reads the next blocks while the converter
// takes one, through a descriptor of its own (the source's stream is never
// read by two threads); both go when the run releases the source.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "app/TaskSource.h"

class ConvertFile;

class BlockSource : public TaskSource {
public:
    // pSource stays the caller's; nSize is its size when the run began.
    BlockSource(ConvertFile& item, FILE* pSource, uint64_t nSize);
    ~BlockSource() override;
    BlockSource(const BlockSource&) = delete;
    BlockSource& operator=(const BlockSource&) = delete;

    const char* Start(const std::function<void()>& onWait) override;
    Step FeedNext(int& nError) override;
    int Percent() const override;
    bool FedWhole() const override;
    uint64_t PausedAtByte() const override;
    // Stops the reader and closes its descriptor.
    void ReleaseSource() override;

private:
    // Blocks read ahead at most: enough to keep the reader busy while a
    // block of many pictures is converted.
    enum { kAhead = 16 };
    struct Block {
        std::vector<uint8_t> bytes; // kBlockSize and a zero byte
        size_t nRead = 0;           // 0: the end of what could be read
    };

    // Reads the block at nAt as fread would (whole unless the end or a
    // failure comes first); bFailed on a read failure.
    size_t ReadBlock(uint8_t* pTo, uint64_t nAt, bool& bFailed) const;
    void ReadAhead();
    // Hands one block to the converter.
    Step Feed(uint8_t* pData, size_t nRead, int& nError);
    void StopReader();

    ConvertFile& m_item;
    FILE* m_pSource;
    uint64_t m_nSize;
    int m_fd = -1; // the reader's own descriptor of the source; -1: read here
    std::vector<Block> m_blocks;
    std::thread m_reader;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    uint64_t m_nReadAt = 0;  // where the reader reads next
    size_t m_nFilled = 0;    // blocks read (counted from the start)
    size_t m_nTaken = 0;     // blocks fed
    bool m_bReadEnd = false; // the reader has read its last block
    bool m_bReadFailed = false;
    bool m_bStop = false;
    bool m_bReleased = false;
};
