// The far end of a named-pipe link, run as its own process by the tests.
//   ipc_pipe_peer PATH1 PATH2
// Opens the link as the client, announces itself, answers the test's
// messages and ends when told to or when the test closes its end.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ipc/IpcDispatcher.h"
#include "ipc/IpcNamedPipe.h"
#include "ipc/SelectManager.h"
#include "ipc/tests/IpcPipePeerProtocol.h"

namespace velmora {
namespace {

class PeerPipe : public IpcNamedPipe {
  public:
    using IpcNamedPipe::IpcNamedPipe;
    // Sends the hello as soon as the link is up. Its pid lets the test match the connection to the
    // process it spawned, which matters when a second peer follows a killed one.
    void OnIpcConnectionEstablished() override {
        IpcOutgoingMessage hello(this, kPeerServerId, kPeerHello);
        hello.WriteInt(getpid());
        hello.Send();
    }
    // Ends the process instead of calling the base class, so one peer process serves one
    // connection. _exit stops at once, without running destructors from inside this callback.
    void OnConnectionClosedByPeer() override { _exit(0); }
};

class PeerHandler : public IpcMessageHandler {
  public:
    explicit PeerHandler(PeerPipe* pipe) : pipe_(pipe) {}
    void HandleIncomingMessage(IpcIncomingMessage& message) override {
        switch (message.message_id()) {
            case kPeerEcho: {
                int32_t sequence = 0;
                message.ReadInt(&sequence);
                const char* text = message.ReadString();
                if (!message.ReadCompleted()) {
                    // A distinct exit status, as the peer has no other way to report a message it
                    // cannot answer; the test then sees the link close.
                    _exit(3);
                }
                IpcOutgoingMessage reply(pipe_, kPeerServerId, kPeerEchoReply);
                reply.WriteInt(sequence);
                reply.WriteString(text);
                reply.Send();
                return;
            }
            case kPeerBlock: {
                int32_t writer = 0;
                int32_t sequence = 0;
                message.ReadInt(&writer);
                message.ReadInt(&sequence);
                const uint8_t* block =
                    static_cast<const uint8_t*>(message.ReadBytes(kPeerBlockSize));
                // The loop tests `whole` before it touches the block, so a null block is never
                // read and the first wrong byte ends the comparison. Damage is reported in the
                // reply rather than by exiting, so the test can name the writer and sequence.
                bool whole = message.ReadCompleted() && block != nullptr;
                for (size_t i = 0; whole && i < kPeerBlockSize; ++i) {
                    whole = block[i] == PeerBlockByte(writer, sequence, i);
                }
                IpcOutgoingMessage reply(pipe_, kPeerServerId, kPeerBlockReply);
                reply.WriteInt(writer);
                reply.WriteInt(sequence);
                reply.WriteBool(whole);
                reply.Send();
                return;
            }
            case kPeerQuit:
                _exit(0);
            default:
                _exit(4);
        }
    }

  private:
    PeerPipe* pipe_;
};

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    using namespace velmora;
    if (argc != 3) {
        fprintf(stderr, "usage: %s PATH1 PATH2\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    SelectManager loop("PeerLoop");
    if (loop.Init() != 0) {
        return 5;
    }
    PeerPipe pipe("PEER", "TEST");
    IpcDispatcher dispatcher;
    PeerHandler handler(&pipe);
    if (pipe.Init(argv[1], argv[2], false, &loop) != 0 || dispatcher.Init(&pipe) != 0 ||
        dispatcher.SetMessageHandler(kPeerServerId, &handler) != 0) {
        return 6;
    }
    // Called directly, without posting, because this same thread runs the loop. The passes below
    // have no exit condition: the process ends through _exit in a callback or by a signal.
    pipe.RestartConnection();
    for (;;) {
        loop.PerformOneWaitAndProcess();
    }
}
