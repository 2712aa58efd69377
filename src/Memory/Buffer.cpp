#include "Memory/Buffer.h"

#include <cstdlib>
#include <cstring>

#include "Infra3/Print.h"

namespace Kavro {
namespace Memory {

// Header of a buffer's heap block; the data follows it. self always equals the
// block's own address.
struct BufferBlock {
    BufferBlock* self;
    uint32_t size;
    uint32_t capacity;
    uint32_t increaseStep;
};

namespace {

inline uint8_t* dataOf(BufferBlock* block)
{
    return reinterpret_cast<uint8_t*>(block) + sizeof(BufferBlock);
}

// Capacity that holds need bytes: rounded up to the step, or exact for step 0.
uint64_t steppedCapacity(uint64_t need, uint32_t step)
{
    if (step == 0) {
        return need;
    }
    return (need + step - 1) / step * step;
}

// A block with the given data room and an empty header; null when the room
// does not fit the 32-bit fields or memory runs out.
BufferBlock* newBlock(uint64_t capacity, uint32_t size, uint32_t step)
{
    if (capacity > UINT32_MAX) {
        return nullptr;
    }
    BufferBlock* block = static_cast<BufferBlock*>(std::malloc(sizeof(BufferBlock) + capacity));
    if (block != nullptr) {
        block->self = block;
        block->size = size;
        block->capacity = static_cast<uint32_t>(capacity);
        block->increaseStep = step;
    }
    return block;
}

} // namespace

CBuffer::CBuffer() : m_pBlock(nullptr) {}

CBuffer::~CBuffer()
{
    clear();
}

// Moves the header and the used bytes into a new block; false (nothing
// changed) when it cannot be had.
bool CBuffer::regrow(uint64_t newCapacity)
{
    if (newCapacity > UINT32_MAX) {
        return false;
    }
    BufferBlock* block = static_cast<BufferBlock*>(std::malloc(sizeof(BufferBlock) + newCapacity));
    if (block == nullptr) {
        return false;
    }
    std::memcpy(block, m_pBlock, sizeof(BufferBlock) + m_pBlock->size);
    std::free(m_pBlock->self);
    block->self = block;
    block->capacity = static_cast<uint32_t>(newCapacity);
    m_pBlock = block;
    return true;
}

uint32_t CBuffer::putbuffer(const void* data, uint32_t length)
{
    if (data == nullptr && length > 0) {
        return 0;
    }
    if (m_pBlock == nullptr) {
        m_pBlock = newBlock(length, 0, 0);
        if (m_pBlock == nullptr) {
            Infra::printInfo(" CBuffer putbuffer Malloc fail:\n");
            return 0;
        }
    } else if (m_pBlock->capacity - m_pBlock->size < length) {
        uint64_t need = static_cast<uint64_t>(m_pBlock->size) + length;
        if (!regrow(steppedCapacity(need, m_pBlock->increaseStep))) {
            Infra::printInfo("CBuffer putbuffer ReMalloc fail:\n");
            return 0;
        }
    }
    if (length > 0) {
        std::memcpy(dataOf(m_pBlock) + m_pBlock->size, data, length);
        m_pBlock->size += length;
    }
    return length;
}

uint8_t* CBuffer::getBuffer() const
{
    if (m_pBlock == nullptr || m_pBlock->size == 0) {
        return nullptr;
    }
    return dataOf(m_pBlock);
}

uint32_t CBuffer::size() const
{
    return m_pBlock ? m_pBlock->size : 0;
}

uint32_t CBuffer::capacity() const
{
    return m_pBlock ? m_pBlock->capacity : 0;
}

void CBuffer::resize(uint32_t length)
{
    if (m_pBlock == nullptr) {
        m_pBlock = newBlock(length, length, 0);
        if (m_pBlock == nullptr) {
            Infra::printInfo(" CBuffer resize Malloc fail:\n");
        }
        return;
    }
    if (length > 0 && m_pBlock->capacity < length) {
        if (!regrow(steppedCapacity(length, m_pBlock->increaseStep))) {
            Infra::printInfo(" CBuffer resize ReMalloc fail:\n");
            return;
        }
    }
    m_pBlock->size = length;
}

void CBuffer::reserve(uint32_t length)
{
    if (m_pBlock == nullptr) {
        m_pBlock = newBlock(length, 0, 0);
        if (m_pBlock == nullptr) {
            Infra::printInfo(" CBuffer resize Malloc fail:\n");
        }
        return;
    }
    if (length > 0 && m_pBlock->capacity < length) {
        if (!regrow(length)) {
            Infra::printInfo(" CBuffer reserve Malloc fail:\n");
        }
    }
}

void CBuffer::setIncreasedSize(uint32_t step)
{
    if (m_pBlock == nullptr) {
        m_pBlock = newBlock(step, 0, step);
        if (m_pBlock == nullptr) {
            Infra::printInfo(" CBuffer setIncreasedSize Malloc fail:\n");
        }
        return;
    }
    m_pBlock->increaseStep = step;
}

void CBuffer::clear()
{
    if (m_pBlock != nullptr) {
        std::free(m_pBlock->self);
        m_pBlock = nullptr;
    }
}

} // namespace Memory
} // namespace Kavro
