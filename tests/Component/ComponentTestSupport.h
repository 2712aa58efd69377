// Small components, factories and a print recorder shared by the component
// tests: objects count their lives so tests can see when one is destroyed.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Component/ComPtr.h"
#include "Component/ComponentFactory.h"
#include "Component/Unknown.h"
#include "Infra3/ModuleVersion.h"
#include "Infra3/Print.h"

namespace ComponentTest {

using namespace Kavro::Component;

// A component interface with a factory of its own, as the convertor's are.
class ITestThing : public IUnknown {
public:
    class IFactory : public IFactoryUnknown {
    public:
        virtual IUnknown* create(int value) = 0;
    };
    static const char* iid() { return "StreamToStream"; }

    virtual int value() = 0;
};

// Another interface, for checked casts that must fail.
class IOtherThing : public IUnknown {
public:
    class IFactory : public IFactoryUnknown {};
    static const char* iid() { return "StreamToFile"; }
};

class CTestThing : public ITestThing {
public:
    explicit CTestThing(int value = 0) : m_nValue(value) { ++alive(); }
    ~CTestThing() override { --alive(); }

    void destroy() override { delete this; }
    Kavro::Infra::CModuleVersion getVersion() override
    {
        return Kavro::Infra::CModuleVersion("TestThing", 1, 2, 3, "45", "Jan  2 2024");
    }
    int value() override { return m_nValue; }

    static std::atomic<int>& alive()
    {
        static std::atomic<int> count{0};
        return count;
    }

private:
    int m_nValue;
};

// Registers itself under an interface id and class name for its life.
class CTestFactory : public ITestThing::IFactory {
public:
    CTestFactory(const char* iid, const char* className) : m_iid(iid), m_className(className)
    {
        addToRegistry(m_iid.c_str());
    }
    ~CTestFactory() override { removeFromRegistry(m_iid.c_str()); }

    const char* className() override { return m_className.c_str(); }
    IUnknown* create(int value) override { return new CTestThing(value); }

private:
    std::string m_iid;
    std::string m_className;
};

// Collects every printed text while it lives.
class CPrintRecorder {
public:
    CPrintRecorder()
    {
        Kavro::Infra::attachPrintProc(Kavro::Infra::PrintProc(&CPrintRecorder::onPrint, this));
    }
    ~CPrintRecorder()
    {
        Kavro::Infra::detachPrintProc(Kavro::Infra::PrintProc(&CPrintRecorder::onPrint, this));
    }

    std::string all()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::string text;
        for (const std::string& line : m_lines)
            text += line;
        return text;
    }

private:
    void onPrint(const char* text)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back(text ? text : "");
    }

    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace ComponentTest
