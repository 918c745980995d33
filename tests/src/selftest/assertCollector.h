// Test helper: collects the engine assertions raised while it lives (file, line, expression,
// message) and puts the previous handler back afterwards.
#pragma once

#include <string>
#include <vector>

#include "zel.h"

struct ReportedAssert {
    std::string file;
    int line;
    std::string expression;
    std::string message;
};

class AssertCollector {
public:
    // Registers the address of this object with the handler, so the object must stay where it is;
    // copying is deleted. Collectors can be nested if they end in reverse order, since each puts
    // back the handler it found.
    AssertCollector() { setAssertHandler(collect, this, &oldHandler_, &oldData_); }
    ~AssertCollector() { setAssertHandler(oldHandler_, oldData_, nullptr, nullptr); }
    AssertCollector(const AssertCollector&) = delete;
    AssertCollector& operator=(const AssertCollector&) = delete;

    // The reference is valid only while the collector lives; copy the list to keep it longer.
    const std::vector<ReportedAssert>& reports() const { return reports_; }
    size_t count() const { return reports_.size(); }
    void clear() { reports_.clear(); }
    std::string describe() const {
        std::string text;
        for (const auto& r : reports_)
            text += r.file + ":" + std::to_string(r.line) + " (" + r.expression + ") " + r.message + "\n";
        return text;
    }

private:
    // Static, so that it fits a plain function pointer; self is the address given in the
    // constructor. The texts are copied into the report.
    static void collect(const char* file, int32_t line, const char* expression, const char* message, void* self) {
        static_cast<AssertCollector*>(self)->reports_.push_back({file, line, expression, message});
    }
    std::vector<ReportedAssert> reports_;
    AssertHandler oldHandler_ = nullptr;
    void* oldData_ = nullptr;
};
