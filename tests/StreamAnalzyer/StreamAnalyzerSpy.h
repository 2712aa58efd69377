// A stream parser that records what the analyser hands it, and an analyser
// that makes it for every type, for the analyser and C interface tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "StreamAnalzyer/StreamAnalyzer.h"

namespace KavroTest {

using Kavro::StreamParser::CLogicData;
using Kavro::StreamParser::FrameInfo;
using Kavro::StreamParser::IFrameCallBack;
using Kavro::StreamParser::IStreamAnalzyer;

// What the spy parsers do (set by the test) and what they saw.
struct SpyLog {
    int nFramesPerPass = 0;               // frames delivered per pass (nSequence counts on)
    int nFlushFrames = 0;                 // frames delivered by Flush
    int nFailInits = 0;                   // the next this many Init calls fail
    int nParseResult = 0;                 // result of ParseData
    int nKeep = 0;                        // bytes ParseData keeps at the end
    int nKeyResult = 0;                   // result of SetKey
    bool bOwnCopies = false;              // frames point into copies the next pass frees
    std::map<std::string, int64_t> known; // GetParam answers these only

    int nMade = 0;
    int nInits = 0;
    std::vector<int> madeTypes;
    std::vector<std::vector<uint8_t>> passes;               // bytes seen by each ParseData
    std::vector<std::pair<int, std::vector<uint8_t>>> keys; // SetKey before each pass
    std::vector<std::pair<std::string, int>> setParams;     // SetParam in order
    std::vector<std::string> getParams;                     // GetParam in order
};

class CSpyParser : public IStreamAnalzyer {
public:
    CSpyParser(SpyLog* pLog, int nType) : m_pLog(pLog), m_nType(nType)
    {
        ++pLog->nMade;
        pLog->madeTypes.push_back(nType);
    }

    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override
    {
        m_copies.clear();
        const int nSize = pData->GetSize();
        const uint8_t* p = nSize > 0 ? pData->GetData(0, nSize) : nullptr;
        m_pLog->passes.emplace_back(p, p + (p != nullptr ? nSize : 0));
        Deliver(pSink, m_pLog->nFramesPerPass);
        pData->Consume(nSize - std::min(m_pLog->nKeep, nSize));
        return m_pLog->nParseResult;
    }
    int GetStreamType() override { return m_nType; }
    int Init() override
    {
        ++m_pLog->nInits;
        return m_pLog->nFailInits-- > 0 ? 13 : 0;
    }
    int Flush(CLogicData*, IFrameCallBack* pSink) override
    {
        m_copies.clear();
        Deliver(pSink, m_pLog->nFlushFrames);
        return 0;
    }
    int SetKey(int nKeyType, const uint8_t* pKey, int nKeyLen) override
    {
        m_pLog->keys.emplace_back(nKeyType, std::vector<uint8_t>(pKey, pKey + nKeyLen));
        return m_pLog->nKeyResult;
    }
    bool SetParam(const Kavro::Infra::flex_string& name, int nValue, int) override
    {
        m_pLog->setParams.emplace_back(name.c_str(), nValue);
        return true;
    }
    bool GetParam(const Kavro::Infra::flex_string& name, int64_t* pValue) override
    {
        m_pLog->getParams.emplace_back(name.c_str());
        auto it = m_pLog->known.find(name.c_str());
        if (it == m_pLog->known.end())
            return false;
        *pValue = it->second;
        return true;
    }

private:
    void Deliver(IFrameCallBack* pSink, int nCount)
    {
        for (int i = 0; i < nCount; ++i) {
            FrameInfo frame;
            std::memset(&frame, 0, sizeof(frame));
            frame.nFrameType = 1;
            frame.nSequence = ++m_nSequence;
            if (m_pLog->bOwnCopies) {
                // Eight bytes of the sequence number; the body is the middle four.
                m_copies.emplace_back(new uint8_t[8]);
                std::memset(m_copies.back().get(), frame.nSequence, 8);
                frame.pFrame = m_copies.back().get();
                frame.nFrameLen = 8;
                frame.pFrameBody = frame.pFrame + 2;
                frame.nFrameBodyLen = 4;
            }
            pSink->OnFrame(&frame);
            frame.nSequence = -1; // the sink must have taken a copy
        }
    }

    SpyLog* m_pLog;
    int m_nType;
    int m_nSequence = 0;
    std::vector<std::unique_ptr<uint8_t[]>> m_copies; // the frames of the current pass
};

// An analyser whose factory makes a CSpyParser for every type.
class CSpyAnalyzer : public Kavro::StreamParser::CStreamAnalyzer {
public:
    explicit CSpyAnalyzer(SpyLog* pLog) : CStreamAnalyzer(1 << 20), m_pLog(pLog) {}

protected:
    IStreamAnalzyer* MakeParser(int nStreamType) override
    {
        return new CSpyParser(m_pLog, nStreamType);
    }

private:
    SpyLog* m_pLog;
};

} // namespace KavroTest
