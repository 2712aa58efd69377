// Records the application hands to the play-progress panel: a channel with its
// recordings, and the layout and skin records of the panel control.
#pragma once
#include <cstdint>
#include <list>
#include <string>

struct PlayProgressRecord {
    int32_t nRecordID = 0;
    int32_t nStartTime = 0; // seconds since 1970 (time_t)
    int32_t nEndTime = 0;
    int32_t nType = 0; // 2, 4 or 8; tested as a bit set by the type filter
};

struct PlayProgressChannel {
    int32_t nChannelId = 0;
    std::wstring strName;
    std::list<PlayProgressRecord> listRecords;
    std::list<PlayProgressRecord> listExtra; // copied with the channel, never read
};

// Geometry texts "x,y,w,h" and the zoomer's slider texts, numbered as the
// panel control reads them.
struct PlayProgressLayoutStyle {
    uint32_t dwReserved0 = 0;
    uint32_t dwReserved1 = 0;
    std::wstring strText[30];
};

// Image names, joined to the skin folder; numbered as the panel control reads them.
struct ImagePlayProgressStyle {
    std::wstring strImage[50];
};
