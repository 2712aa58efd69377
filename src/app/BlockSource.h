// BlockSource: a source read in stream mode, fed to the task's converter in
// blocks of ConvertManager::kBlockSize bytes; the task's position counts the
// bytes fed.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/TaskSource.h"

class ConvertFile;

class BlockSource : public TaskSource {
public:
    // pSource stays the caller's; nSize is its size when the run began.
    BlockSource(ConvertFile& item, FILE* pSource, uint64_t nSize);

    const char* Start(const std::function<void()>& onWait) override;
    Step FeedNext(int& nError) override;
    int Percent() const override;
    bool FedWhole() const override;
    uint64_t PausedAtByte() const override;

private:
    ConvertFile& m_item;
    FILE* m_pSource;
    uint64_t m_nSize;
    std::vector<uint8_t> m_buffer;
};
