// The request pools: at most 21 requests of each kind are kept, buffers
// are kept and grown, and a closing file gets no new write request.
#include "AudioFileTestSupport.h"

using namespace audiofiletest;
using velkor::IO_CLOSE;
using velkor::IO_WRITE;
using velkor::IORequest;

namespace {

// Takes every pooled request of a kind out, so the test starts from empty.
std::vector<IORequest*> emptyPool(bool close) {
    std::vector<IORequest*> taken;
    if (close) {
        while (IORequest::pooledCloseRequests() > 0) taken.push_back(IORequest::createCloseRequest(nullptr));
    } else {
        while (IORequest::pooledWriteRequests() > 0) taken.push_back(IORequest::getWriteRequest(nullptr, 1));
    }
    return taken;
}

} // namespace

TEST(IORequestTest, PoolsKeepAtMost21OfEachKind) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close pool" : "write pool");
        std::vector<IORequest*> before = emptyPool(close);
        std::vector<IORequest*> made;
        for (int i = 0; i < 25; ++i)
            made.push_back(close ? IORequest::createCloseRequest(nullptr) : IORequest::getWriteRequest(nullptr, 8));
        for (IORequest* request : made) EXPECT_EQ(request->getIOOperation(), close ? IO_CLOSE : IO_WRITE);
        size_t kept = 0;
        for (IORequest* request : made) {
            if (IORequest::release(request)) {
                ++kept;
            } else {
                delete request;
            }
        }
        EXPECT_EQ(kept, IORequest::kPoolLimit);
        EXPECT_EQ(close ? IORequest::pooledCloseRequests() : IORequest::pooledWriteRequests(), 21u);
        for (IORequest* request : before) delete request;
    }
    IORequest::clearPools();
    EXPECT_EQ(IORequest::pooledWriteRequests(), 0u);
    EXPECT_EQ(IORequest::pooledCloseRequests(), 0u);
}

TEST(IORequestTest, PooledBuffersAreReusedAndGrown) {
    IORequest::clearPools();
    IORequest* first = IORequest::getWriteRequest(nullptr, 100);
    ASSERT_GE(first->bufferCapacity(), 400u);
    EXPECT_EQ(first->sampleCount(), 100u);
    const uint8_t* buffer = first->buffer();
    ASSERT_TRUE(IORequest::release(first));
    IORequest* again = IORequest::getWriteRequest(nullptr, 50);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->buffer(), buffer) << "a large enough buffer is kept";
    EXPECT_EQ(again->sampleCount(), 50u);
    ASSERT_TRUE(IORequest::release(again));
    IORequest* grown = IORequest::getWriteRequest(nullptr, 1000);
    EXPECT_GE(grown->bufferCapacity(), 4000u);
    ASSERT_TRUE(IORequest::release(grown));

    // The rendering thread's take never grows a buffer: a request too small
    // stays in the pool, and prepared ones fit.
    TempDir dir;
    auto* file = velkor::StreamedAudioFileWrite::create(dir / "take.wav", 0, 0, 8000, 32, 1);
    IORequest::clearPools();
    IORequest* small = IORequest::getWriteRequest(nullptr, 10);
    ASSERT_TRUE(IORequest::release(small));
    EXPECT_EQ(IORequest::takeWriteRequest(file, file->bufferCapacity()), nullptr);
    EXPECT_EQ(IORequest::pooledWriteRequests(), 1u);
    IORequest::prepareWriteRequests(file->bufferCapacity() * 4, 3);
    EXPECT_EQ(IORequest::pooledWriteRequests(), 3u);
    for (int i = 0; i < 3; ++i) {
        IORequest* taken = IORequest::takeWriteRequest(file, file->bufferCapacity());
        ASSERT_NE(taken, nullptr);
        EXPECT_GE(taken->bufferCapacity(), file->bufferCapacity() * 4);
        EXPECT_EQ(taken->getAudioFile(), file);
        delete taken;
    }
    EXPECT_EQ(IORequest::takeWriteRequest(file, file->bufferCapacity()), nullptr) << "none left: null, no allocation";
    delete file;
    IORequest::clearPools();
}
