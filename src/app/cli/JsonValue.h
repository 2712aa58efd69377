// A JSON document read back (the program's own report): objects, arrays,
// strings, numbers, true, false and null. Nesting and size are capped, so
// that a damaged or hostile file cannot exhaust the stack or memory.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

class JsonValue {
public:
    enum Type { kNull, kBool, kNumber, kString, kArray, kObject };

    // The document in the text; null with the reason when it is not whole JSON.
    static std::unique_ptr<JsonValue> Parse(const std::string& strText, std::string& strError);

    Type type = kNull;
    bool bValue = false;
    double dValue = 0;
    std::string strValue; // a string, or a number as written
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // The member, or a null value when there is none (or this is no object).
    const JsonValue& operator[](const std::string& strKey) const;
    bool IsString() const { return type == kString; }
    bool IsNumber() const { return type == kNumber; }
    bool IsObject() const { return type == kObject; }
    bool IsArray() const { return type == kArray; }
    // A number as a whole number (0 for anything else).
    long long Integer() const;
};
