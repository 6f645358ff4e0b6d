#include "train/trainer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <utility>

#include "train/dataset.h"
#include "train/epoch_order.h"

namespace vexmir {
namespace {

constexpr double ADAM_BETA1 = 0.9;
constexpr double ADAM_BETA2 = 0.999;
constexpr double ADAM_EPS = 1e-8;
constexpr std::uint32_t CHECKPOINT_MAGIC = 0x4B435856; // "VXCK"
constexpr std::uint32_t CHECKPOINT_VERSION = 1;

// Waits politely inside a spin: the core's other thread, if any, gets the cycles.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Worker threads kept for the whole run: a step has several parallel phases, and starting and
// joining fifteen threads for each of them, tens of thousands of times an epoch, cost more than
// some of the phases themselves. A worker spins a little before it sleeps, as the next phase of a
// step usually follows within microseconds.
class WorkerPool {
public:
    ~WorkerPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_.store(true, std::memory_order_relaxed);
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
        for (std::thread& th : workers_)
            th.join();
    }

    // Calls fn(0) .. fn(threads - 1), each on its own thread (fn(0) on the caller's), and returns
    // when all have returned. Every worker acknowledges every job, taking part or not, so none can
    // still be reading the previous job when the next one is posted.
    void run(int threads, const std::function<void(int)>& fn) {
        while (int(workers_.size()) < threads - 1) {
            const int index = int(workers_.size()) + 1;
            const std::uint64_t seen = generation_.load(std::memory_order_relaxed);
            workers_.emplace_back([this, index, seen] { loop(index, seen); });
        }
        job_ = &fn;
        jobThreads_ = threads;
        pending_.store(int(workers_.size()), std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
        fn(0);
        for (int spin = 0; pending_.load(std::memory_order_acquire) != 0; ++spin) {
            if (spin < SPIN_LIMIT) {
                cpu_relax();
                continue;
            }
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [this] { return pending_.load(std::memory_order_acquire) == 0; });
        }
    }

private:
    static constexpr int SPIN_LIMIT = 4000;

    void loop(int index, std::uint64_t seen) {
        for (;;) {
            for (int spin = 0; generation_.load(std::memory_order_acquire) == seen; ++spin) {
                if (spin < SPIN_LIMIT) {
                    cpu_relax();
                    continue;
                }
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
            }
            ++seen;
            if (quit_.load(std::memory_order_relaxed))
                return;
            if (index < jobThreads_)
                (*job_)(index);
            if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.notify_one();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> workers_;
    const std::function<void(int)>* job_ = nullptr;
    int jobThreads_ = 0;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<int> pending_{0};
    std::atomic<bool> quit_{false};
};

WorkerPool& worker_pool() {
    static WorkerPool pool;
    return pool;
}

template <typename Fn> void parallel_for(int threads, Fn fn) {
    if (threads <= 1) {
        fn(0);
        return;
    }
    worker_pool().run(threads, std::function<void(int)>(fn));
}

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

float sigmoid(float v) {
    return 1.0f / (1.0f + std::exp(-v));
}

float target_of(const PackedPosition& pp, float scoreScale, float lambda) {
    return lambda * sigmoid(float(pp.score) / scoreScale) + (1.0f - lambda) * float(pp.result) * 0.5f;
}

// One dense parameter block with its gradient slot and Adam moments. The optimiser steps a float
// master copy; the network itself holds the master rounded to the integer file's grid (quantum 0 =
// no rounding) and clamped to its range, so the trainer's forward pass sees the weights the engine
// will use and the training loss already pays for their rounding.
struct DenseParam {
    std::vector<float>* value;
    std::vector<float> DenseGrads::*grad;
    float quantum, limit;
    std::vector<float> master, m, v;
    void publish() {
        for (std::size_t j = 0; j < master.size(); ++j) {
            master[j] = std::clamp(master[j], -limit, limit);
            (*value)[j] = quantum > 0 ? std::nearbyint(master[j] / quantum) * quantum : master[j];
        }
    }
};

struct Optimiser {
    std::vector<float> ftM, ftV;
    std::vector<DenseParam> dense;
    std::uint64_t step = 0;
};

void optimiser_init(Optimiser& opt, FloatNet& net) {
    opt.ftM.assign(net.ft.size(), 0.0f);
    opt.ftV.assign(net.ft.size(), 0.0f);
    constexpr float HIDDEN_QUANTUM = 1.0f / 64.0f;
    const float outputQuantum = 127.0f / (NET_OUTPUT_SCALE * 16.0f);
    constexpr float NO_LIMIT = 1e9f;
    opt.dense = {
        {&net.w1, &DenseGrads::w1, HIDDEN_QUANTUM, NET_HIDDEN_WEIGHT_MAX, {}, {}, {}},
        {&net.b1, &DenseGrads::b1, 0.0f, NO_LIMIT, {}, {}, {}},
        {&net.w2, &DenseGrads::w2, HIDDEN_QUANTUM, NET_HIDDEN_WEIGHT_MAX, {}, {}, {}},
        {&net.b2, &DenseGrads::b2, 0.0f, NO_LIMIT, {}, {}, {}},
        {&net.w3, &DenseGrads::w3, outputQuantum, NET_OUTPUT_WEIGHT_MAX, {}, {}, {}},
        {&net.b3, &DenseGrads::b3, 0.0f, NO_LIMIT, {}, {}, {}},
        {&net.ftBias, &DenseGrads::ftBias, 0.0f, NET_FT_WEIGHT_MAX, {}, {}, {}},
    };
    for (DenseParam& d : opt.dense) {
        d.master = *d.value;
        d.m.assign(d.value->size(), 0.0f);
        d.v.assign(d.value->size(), 0.0f);
        d.publish();
    }
}

struct AdamStep {
    float lr, c1, c2; // learning rate with both bias corrections folded in: lr * sqrt(c2) / c1
    float b1 = float(ADAM_BETA1), b2 = float(ADAM_BETA2);
    float keep = 1.0f; // decoupled weight decay: the share of a weight kept at each step
    // __restrict and -fno-math-errno on this library let the loop, square root included, vectorise.
    void apply(float* __restrict w, float* __restrict m, float* __restrict v, const float* __restrict g,
               int n) const {
        for (int j = 0; j < n; ++j) {
            m[j] = b1 * m[j] + (1.0f - b1) * g[j];
            v[j] = b2 * v[j] + (1.0f - b2) * g[j] * g[j];
            w[j] = w[j] * keep - lr * m[j] / (std::sqrt(v[j]) + float(ADAM_EPS));
        }
    }
};

AdamStep adam_step(double lr, std::uint64_t t) {
    const double c1 = 1.0 - std::pow(ADAM_BETA1, double(t));
    const double c2 = 1.0 - std::pow(ADAM_BETA2, double(t));
    AdamStep s{};
    s.lr = float(lr * std::sqrt(c2) / c1);
    return s;
}

bool write_all(std::FILE* f, const void* p, std::size_t n) {
    return std::fwrite(p, 1, n, f) == n;
}
bool read_all(std::FILE* f, void* p, std::size_t n) {
    return std::fread(p, 1, n, f) == n;
}

struct CheckpointHeader {
    std::uint32_t magic = CHECKPOINT_MAGIC, version = CHECKPOINT_VERSION;
    std::uint64_t step = 0, positions = 0;
    std::int32_t epoch = 0, pad = 0;
    double scoreScale = 0;
    std::uint64_t ftSize = 0;
};

std::vector<std::vector<float>*> all_blocks(FloatNet& net, Optimiser& opt) {
    std::vector<std::vector<float>*> b = {&net.ft, &opt.ftM, &opt.ftV};
    for (DenseParam& d : opt.dense) {
        b.push_back(&d.master);
        b.push_back(&d.m);
        b.push_back(&d.v);
    }
    return b;
}

bool save_checkpoint(const std::string& path, FloatNet& net, Optimiser& opt, const CheckpointHeader& h) {
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = write_all(f, &h, sizeof h);
    for (std::vector<float>* b : all_blocks(net, opt))
        ok = ok && write_all(f, b->data(), b->size() * sizeof(float));
    ok = std::fclose(f) == 0 && ok;
    if (ok)
        ok = std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok)
        std::remove(tmp.c_str());
    return ok;
}

bool load_checkpoint(const std::string& path, FloatNet& net, Optimiser& opt, CheckpointHeader& h) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bool ok = read_all(f, &h, sizeof h) && h.magic == CHECKPOINT_MAGIC && h.version == CHECKPOINT_VERSION &&
              h.ftSize == net.ft.size();
    for (std::vector<float>* b : all_blocks(net, opt))
        ok = ok && read_all(f, b->data(), b->size() * sizeof(float));
    std::fclose(f);
    for (DenseParam& d : opt.dense)
        d.publish();
    return ok;
}

} // namespace

bool load_network_checkpoint(const std::string& path, FloatNet& net) {
    net_init(net, 1);
    Optimiser opt;
    optimiser_init(opt, net);
    CheckpointHeader h;
    return load_checkpoint(path, net, opt, h);
}

double evaluate_loss(const FloatNet& net, const std::vector<PackedPosition>& data, std::size_t limit,
                     double scoreScale, double lambda, int threads) {
    const std::size_t n = std::min(limit ? limit : data.size(), data.size());
    if (n == 0)
        return 0;
    std::vector<double> sums(static_cast<std::size_t>(std::max(threads, 1)), 0.0);
    parallel_for(threads, [&](int t) {
        NetActivations act;
        double s = 0;
        for (std::size_t i = std::size_t(t); i < n; i += std::size_t(threads)) {
            const PackedPosition& pp = data[i];
            const float y = net_forward(net, pp, act);
            const float p = sigmoid(engine_value(y, pp, true) / float(scoreScale));
            const float d = p - target_of(pp, float(scoreScale), float(lambda));
            s += double(d) * d;
        }
        sums[std::size_t(t)] = s;
    });
    return std::accumulate(sums.begin(), sums.end(), 0.0) / double(n);
}

namespace {

// Where a training step spends its time, reported at the end of a run.
enum StepPhase { PHASE_FORWARD_BACKWARD, PHASE_DENSE_STEP, PHASE_GROUPING, PHASE_ROWS, PHASE_COUNT };

// Cosine decay from config.lr down to config.lrEnd * config.lr over the whole run.
double learning_rate(const TrainConfig& config, std::uint64_t step, std::uint64_t totalSteps) {
    const double progress = double(step) / double(totalSteps);
    return config.lr * (config.lrEnd + (1.0 - config.lrEnd) * 0.5 * (1.0 + std::cos(M_PI * progress)));
}

// Weight of the search score at a step: lambda, or moving linearly to lambdaEnd over the run, so that
// late training can lean on the game results.
float score_weight(const TrainConfig& config, std::uint64_t step, std::uint64_t totalSteps) {
    if (config.lambdaEnd < 0)
        return float(config.lambda);
    const double progress = double(step) / double(totalSteps);
    return float(config.lambda + (config.lambdaEnd - config.lambda) * progress);
}

// Where a run starts: its first epoch, the positions already seen and the score scale of the run it
// resumes (0 when starting afresh). Loads the checkpoint into net and opt when config asks to resume.
struct RunStart {
    int firstEpoch = 1;
    std::uint64_t seen = 0;
    double resumedScale = 0;
};

RunStart resume_run(FloatNet& net, Optimiser& opt, const TrainConfig& config, const std::string& ckpt) {
    RunStart start;
    if (!config.resume || ckpt.empty())
        return start;
    CheckpointHeader h;
    // The network the caller starts from (random or imported) is kept for when there is no
    // checkpoint to resume, or only a torn or foreign one that may have filled part of the weights.
    FloatNet given = net;
    if (load_checkpoint(ckpt, net, opt, h)) {
        start.firstEpoch = h.epoch + 1;
        opt.step = h.step;
        start.seen = h.positions;
        start.resumedScale = h.scoreScale;
        if (!config.quiet)
            std::fprintf(stderr, "resumed from %s after epoch %d\n", ckpt.c_str(), h.epoch);
    } else {
        net = std::move(given);
        optimiser_init(opt, net);
        if (!config.quiet)
            std::fprintf(stderr, "no usable checkpoint in %s, starting afresh\n", ckpt.c_str());
    }
    return start;
}

// The score-to-probability scale: as configured, else that of the resumed run, else fitted on the data.
double choose_score_scale(const TrainConfig& config, double resumedScale, const TrainingSet& train) {
    const double scoreScale = config.scoreScale > 0 ? config.scoreScale
                              : resumedScale > 0    ? resumedScale
                                                    : fit_score_scale(train);
    if (!config.quiet)
        std::fprintf(stderr, "score scale K = %.1f\n", scoreScale);
    return scoreScale;
}

// loss.csv in the output directory: a fresh run writes its header, a resumed one appends.
std::FILE* open_loss_csv(const TrainConfig& config, bool fresh) {
    if (config.outDir.empty())
        return nullptr;
    const std::string path = config.outDir + "/loss.csv";
    std::FILE* csv = std::fopen(path.c_str(), fresh ? "w" : "a");
    if (csv && fresh)
        std::fputs("positions,train_loss,val_loss,lr\n", csv);
    return csv;
}

// The per-batch buffers of a run, allocated once.
struct BatchBuffers {
    std::vector<float> dAcc;
    std::vector<int> feats;
    std::vector<int> counts;
    std::vector<DenseGrads> grads;
    std::vector<double> lossSums;
    std::vector<int> refStart, refFill;
    std::vector<int> refs;
    std::vector<int> touched;
    std::vector<int> factorStart, factorFill, factorRows;
    std::vector<float> rowGrads;
    std::vector<int> threadFill, rangeTotal; // the grouping's per-thread counts and range sums
    std::vector<std::vector<std::uint32_t>> drawnCodes; // per thread: the codes of its positions
    std::vector<std::vector<PackedPosition>> drawn;      // and the positions made from them
    WeightsByInput byInput;                              // the first layer's weights of this step
    // Whether this step's first layer runs by input. Both ways give the same floats; by input is
    // faster once most transformer outputs are zero, as the sparsity penalty makes them within the
    // first epochs, and slower before, so each step follows the share of the step before.
    bool layerByInput = false;
    std::vector<std::uint64_t> activeSums;

    BatchBuffers(int batch, int threads)
        : dAcc(std::size_t(batch) * NET_INPUTS), feats(std::size_t(batch) * 2 * TRAIN_MAX_ACTIVE),
          counts(static_cast<std::size_t>(batch)), grads(static_cast<std::size_t>(threads)),
          lossSums(static_cast<std::size_t>(threads)), refStart(std::size_t(TRAIN_ALL_FEATURES) + 1),
          refFill(TRAIN_ALL_FEATURES), refs(std::size_t(batch) * 2 * TRAIN_MAX_ACTIVE),
          factorStart(TRAIN_KING_BLOCK + 1), factorFill(TRAIN_KING_BLOCK), factorRows(TRAIN_REAL_FEATURES),
          threadFill(std::size_t(threads) * TRAIN_REAL_FEATURES), rangeTotal(static_cast<std::size_t>(threads)),
          drawnCodes(static_cast<std::size_t>(threads)), drawn(static_cast<std::size_t>(threads)) {
        touched.reserve(TRAIN_REAL_FEATURES);
    }
};

// The first layer runs by input while fewer than one transformer output in this many is not zero.
constexpr std::uint64_t LAYER_BY_INPUT_SHARE_DIVISOR = 4;

// Forward and backward through the dense layers on the batch of positions order[cursor ..]
// (wrapping), split over the threads: each thread's dense gradients, loss sum, and per position
// the gradient at the transformer outputs and the active features.
void forward_backward(const FloatNet& net, const TrainingSet& train,
                      const std::vector<std::uint32_t>& order, std::uint64_t cursor, const TrainConfig& config,
                      float K, float lambda, int batch, int threads, BatchBuffers& buf) {
    std::vector<float>& dAcc = buf.dAcc;
    std::vector<int>& feats = buf.feats;
    std::vector<int>& counts = buf.counts;
    std::vector<DenseGrads>& grads = buf.grads;
    std::vector<double>& lossSums = buf.lossSums;
    const float dActive = float(config.sparsity) / float(NET_INPUTS) / float(batch);
    const bool squared = config.lossPower == 2.0;
    const float power = float(config.lossPower);
    const bool byInput = buf.layerByInput;
    if (byInput)
        buf.byInput.update(net);
    buf.activeSums.assign(std::size_t(threads), 0);
    parallel_for(threads, [&](int t) {
        DenseGrads& g = grads[std::size_t(t)];
        g.reset();
        NetActivations act;
        std::vector<std::uint32_t>& codes = buf.drawnCodes[std::size_t(t)];
        std::vector<PackedPosition>& drawn = buf.drawn[std::size_t(t)];
        codes.clear();
        for (int i = t; i < batch; i += threads)
            codes.push_back(order[(cursor + std::uint64_t(i)) % order.size()]);
        drawn.resize(codes.size());
        train.make_entries(codes.data(), codes.size(), drawn.data());
        double lossSum = 0;
        for (int i = t, k = 0; i < batch; i += threads, ++k) {
            const PackedPosition& pp = drawn[std::size_t(k)];
            const float y = net_forward(net, pp, act, byInput ? &buf.byInput : nullptr);
            buf.activeSums[std::size_t(t)] += std::uint64_t(act.activeCount);
            const float v = engine_value(y, pp, config.scaleTargets);
            const float p = sigmoid(v / K);
            const float d = p - target_of(pp, K, lambda);
            // dLoss/dd; the squared error keeps its own expression so that its runs stay bit for bit
            float dLoss;
            if (squared) {
                lossSum += double(d) * d;
                dLoss = 2.0f * d;
            } else {
                const float a = std::fabs(d);
                lossSum += std::pow(double(a), config.lossPower);
                dLoss = std::copysign(power * std::pow(a, power - 1.0f), d);
            }
            const float dvdy = NET_OUTPUT_SCALE * (config.scaleTargets
                                                       ? float(pp.materialScale) / float(NETWORK_SCALE_DIVISOR)
                                                       : 1.0f);
            const float dy = dLoss / float(batch) * p * (1.0f - p) / K * dvdy;
            net_backward(net, act, dy, g, dAcc.data() + std::size_t(i) * NET_INPUTS, dActive, byInput);
            counts[std::size_t(i)] = act.count;
            std::memcpy(feats.data() + std::size_t(i) * 2 * TRAIN_MAX_ACTIVE, act.features, sizeof act.features);
        }
        if (byInput)
            g.fold_by_input();
        lossSums[std::size_t(t)] = lossSum;
    });
    std::uint64_t active = 0;
    for (std::uint64_t a : buf.activeSums)
        active += a;
    buf.layerByInput = active * LAYER_BY_INPUT_SHARE_DIVISOR < std::uint64_t(batch) * NET_INPUTS;
}

// Dense layers: sum the threads' gradients and step.
void step_dense(Optimiser& opt, std::vector<DenseGrads>& grads, int threads, const AdamStep& adam) {
    for (DenseParam& d : opt.dense) {
        std::vector<float>& g0 = grads[0].*(d.grad);
        for (int t = 1; t < threads; ++t) {
            const std::vector<float>& gt = grads[std::size_t(t)].*(d.grad);
            for (std::size_t j = 0; j < g0.size(); ++j)
                g0[j] += gt[j];
        }
        adam.apply(d.master.data(), d.m.data(), d.v.data(), g0.data(), int(g0.size()));
        d.publish();
    }

}

// Transformer rows: group the batch's (position, perspective) references by real feature, so each
// row's gradient is a sum over its references with no two threads on one row, and the touched real
// rows by the factor offset they share. It is a counting sort split over the threads: each counts
// and then places the references of its own run of positions, so every row's list keeps the order
// of one pass over the batch (and the row sums, the order of their additions).
void group_rows(BatchBuffers& buf, int batch, int threads) {
    const std::vector<int>& feats = buf.feats;
    const std::vector<int>& counts = buf.counts;
    std::vector<int>& refStart = buf.refStart;
    std::vector<int>& refFill = buf.refFill;
    std::vector<int>& refs = buf.refs;
    std::vector<int>& touched = buf.touched;
    std::vector<int>& factorStart = buf.factorStart;
    std::vector<int>& factorFill = buf.factorFill;
    std::vector<int>& factorRows = buf.factorRows;
    std::vector<float>& rowGrads = buf.rowGrads;
    std::vector<int>& threadFill = buf.threadFill;
    std::vector<int>& rangeTotal = buf.rangeTotal;
    constexpr std::size_t N = std::size_t(TRAIN_REAL_FEATURES);
    auto positions_of = [&](int t) { return std::pair{batch * t / threads, batch * (t + 1) / threads}; };
    auto features_of = [&](int t) {
        return std::pair{int(N) * t / threads, int(N) * (t + 1) / threads};
    };
    // Each thread's count of references per feature, then its first slot in every feature's list.
    parallel_for(threads, [&](int t) {
        int* fill = threadFill.data() + std::size_t(t) * N;
        std::fill(fill, fill + N, 0);
        const auto [lo, hi] = positions_of(t);
        for (int i = lo; i < hi; ++i) {
            const int* f = feats.data() + std::size_t(i) * 2 * TRAIN_MAX_ACTIVE;
            for (int p = 0; p < 2; ++p)
                for (int k = 0; k < counts[std::size_t(i)]; ++k)
                    fill[std::size_t(f[p * TRAIN_MAX_ACTIVE + k])]++;
        }
    });
    parallel_for(threads, [&](int t) {
        const auto [lo, hi] = features_of(t);
        int total = 0;
        for (int f = lo; f < hi; ++f)
            for (int u = 0; u < threads; ++u)
                total += threadFill[std::size_t(u) * N + std::size_t(f)];
        rangeTotal[std::size_t(t)] = total;
    });
    for (int t = 1; t < threads; ++t)
        rangeTotal[std::size_t(t)] += rangeTotal[std::size_t(t) - 1];
    parallel_for(threads, [&](int t) {
        const auto [lo, hi] = features_of(t);
        int next = t == 0 ? 0 : rangeTotal[std::size_t(t) - 1];
        for (int f = lo; f < hi; ++f) {
            refStart[std::size_t(f)] = next;
            for (int u = 0; u < threads; ++u) {
                int& slot = threadFill[std::size_t(u) * N + std::size_t(f)];
                const int n = slot;
                slot = next;
                next += n;
            }
            refFill[std::size_t(f)] = next;
        }
    });
    parallel_for(threads, [&](int t) {
        int* fill = threadFill.data() + std::size_t(t) * N;
        const auto [lo, hi] = positions_of(t);
        for (int i = lo; i < hi; ++i) {
            const int* f = feats.data() + std::size_t(i) * 2 * TRAIN_MAX_ACTIVE;
            for (int p = 0; p < 2; ++p)
                for (int k = 0; k < counts[std::size_t(i)]; ++k)
                    refs[std::size_t(fill[std::size_t(f[p * TRAIN_MAX_ACTIVE + k])]++)] = i * 2 + p;
        }
    });
    touched.clear();
    for (int f = 0; f < TRAIN_REAL_FEATURES; ++f)
        if (refFill[std::size_t(f)] != refStart[std::size_t(f)])
            touched.push_back(f);
    // Touched real rows by factor offset (touched is in feature order, so each list is too).
    std::fill(factorStart.begin(), factorStart.end(), 0);
    for (int f : touched)
        factorStart[std::size_t(f % TRAIN_KING_BLOCK) + 1]++;
    for (int k = 0; k < TRAIN_KING_BLOCK; ++k)
        factorStart[std::size_t(k) + 1] += factorStart[std::size_t(k)];
    std::copy(factorStart.begin(), factorStart.end() - 1, factorFill.begin());
    for (std::size_t k = 0; k < touched.size(); ++k)
        factorRows[std::size_t(factorFill[std::size_t(touched[k] % TRAIN_KING_BLOCK)]++)] = int(k);
    if (rowGrads.size() < touched.size() * NET_HALF)
        rowGrads.resize(touched.size() * NET_HALF);

}

// How many references ahead the rows' step fetches the gradients they name.
constexpr int REF_PREFETCH_AHEAD = 4;

// The grouped rows' step: every touched real row (at the king-specific rate, when it is trained),
// then every factor row, whose gradient is the sum of the gradients of the real rows that share its
// offset, taken from those rows' sums rather than from the references again.
void step_rows(FloatNet& net, Optimiser& opt, BatchBuffers& buf, const TrainConfig& config,
               const AdamStep& adamFactor, const AdamStep& adamReal, int threads) {
    const std::vector<float>& dAcc = buf.dAcc;
    const std::vector<int>& refStart = buf.refStart;
    const std::vector<int>& refFill = buf.refFill;
    const std::vector<int>& refs = buf.refs;
    const std::vector<int>& touched = buf.touched;
    const std::vector<int>& factorStart = buf.factorStart;
    const std::vector<int>& factorRows = buf.factorRows;
    std::vector<float>& rowGrads = buf.rowGrads;
    std::atomic<std::size_t> nextRow{0};
    parallel_for(threads, [&](int) {
        for (;;) {
            const std::size_t first = nextRow.fetch_add(64);
            if (first >= touched.size())
                break;
            const std::size_t last = std::min(first + 64, touched.size());
            // The references of a run of touched rows lie together in refs, and each names a
            // position's gradient somewhere in the batch's; those are fetched a few references ahead.
            const int refEnd = refFill[std::size_t(touched[last - 1])];
            auto gradient_of = [&](int ref) {
                return dAcc.data() + std::size_t(ref >> 1) * NET_INPUTS + std::size_t(ref & 1) * NET_HALF;
            };
            for (std::size_t k = first; k < last; ++k) {
                const int f = touched[k];
                float* g = rowGrads.data() + k * NET_HALF;
                std::memset(g, 0, sizeof(float) * NET_HALF);
                for (int r = refStart[std::size_t(f)]; r < refFill[std::size_t(f)]; ++r) {
                    if (r + REF_PREFETCH_AHEAD < refEnd)
                        prefetch_half_row(gradient_of(refs[std::size_t(r + REF_PREFETCH_AHEAD)]));
                    const float* src = gradient_of(refs[std::size_t(r)]);
                    for (int j = 0; j < NET_HALF; ++j)
                        g[j] += src[j];
                }
                const std::size_t off = std::size_t(f) * NET_HALF;
                if (config.realLrScale > 0)
                    adamReal.apply(net.ft.data() + off, opt.ftM.data() + off, opt.ftV.data() + off, g, NET_HALF);
            }
        }
    });
    std::atomic<int> nextFactor{1}; // offset 0 of a king block is never a feature
    parallel_for(threads, [&](int) {
        alignas(32) float g[NET_HALF];
        for (int idx; (idx = nextFactor.fetch_add(1)) < TRAIN_KING_BLOCK;) {
            const int b = factorStart[std::size_t(idx)], e = factorStart[std::size_t(idx) + 1];
            if (b == e)
                continue;
            std::memset(g, 0, sizeof g);
            for (int r = b; r < e; ++r) {
                const float* src = rowGrads.data() + std::size_t(factorRows[std::size_t(r)]) * NET_HALF;
                for (int j = 0; j < NET_HALF; ++j)
                    g[j] += src[j];
            }
            const std::size_t off = std::size_t(TRAIN_REAL_FEATURES + idx) * NET_HALF;
            adamFactor.apply(net.ft.data() + off, opt.ftM.data() + off, opt.ftV.data() + off, g, NET_HALF);
        }
    });

}

// One optimiser step on the batch of positions order[cursor ..] (wrapping): forward and backward
// through the dense layers, their Adam step, then the transformer rows the batch touched and their
// king-independent factor rows. Returns the batch's mean loss; adds the time of each phase.
double train_step(FloatNet& net, Optimiser& opt, const TrainingSet& train,
                  const std::vector<std::uint32_t>& order, std::uint64_t cursor, const TrainConfig& config,
                  float K, float lambda, double lr, int batch, int threads, BatchBuffers& buf,
                  double (&phaseTime)[PHASE_COUNT]) {
    double t0 = now_seconds();
    forward_backward(net, train, order, cursor, config, K, lambda, batch, threads, buf);
    double t1 = now_seconds();
    phaseTime[PHASE_FORWARD_BACKWARD] += t1 - t0;
    opt.step++;
    const AdamStep adam = adam_step(lr, opt.step);
    AdamStep adamReal = adam_step(lr * config.realLrScale, opt.step);
    adamReal.keep = float(1.0 - lr * config.realLrScale * config.realDecay);
    const AdamStep adamFactor = adam_step(lr * config.factorLrScale, opt.step);
    step_dense(opt, buf.grads, threads, adam);
    double t2 = now_seconds();
    phaseTime[PHASE_DENSE_STEP] += t2 - t1;
    group_rows(buf, batch, threads);
    double t3 = now_seconds();
    phaseTime[PHASE_GROUPING] += t3 - t2;
    step_rows(net, opt, buf, config, adamFactor, adamReal, threads);
    phaseTime[PHASE_ROWS] += now_seconds() - t3;

    double batchLoss = 0;
    for (double l : buf.lossSums)
        batchLoss += l;
    return batchLoss / double(batch);
}

// The end of an epoch: the resumable checkpoint and the engine's network file net-<epoch>.nnue.
void export_epoch(FloatNet& net, Optimiser& opt, const TrainConfig& config, const std::string& ckpt, int epoch,
                  std::uint64_t seen, double scoreScale) {
    if (config.outDir.empty())
        return;
    CheckpointHeader h;
    h.step = opt.step;
    h.positions = seen;
    h.epoch = epoch;
    h.scoreScale = scoreScale;
    h.ftSize = net.ft.size();
    if (!save_checkpoint(ckpt, net, opt, h))
        std::fprintf(stderr, "Unable to write %s\n", ckpt.c_str());
    char name[64];
    std::snprintf(name, sizeof name, "/net-%03d.nnue", epoch);
    char desc[128];
    std::snprintf(desc, sizeof desc, "Vexmir network, epoch %d, %llu positions seen, K %.1f", epoch,
                  (unsigned long long)seen, scoreScale);
    if (!net_export(net, (config.outDir + name).c_str(), desc))
        std::fprintf(stderr, "Unable to write %s%s\n", config.outDir.c_str(), name);
}

} // namespace

TrainResult train_network(FloatNet& net, const TrainingSet& train,
                          const std::vector<PackedPosition>& validation, const TrainConfig& config) {
    TrainResult result;
    const int threads = std::max(1, config.threads);
    const int batch = std::max(1, config.batchSize);
    Optimiser opt;
    optimiser_init(opt, net);
    const std::string ckpt = config.outDir.empty() ? std::string() : config.outDir + "/checkpoint.bin";
    const RunStart runStart = resume_run(net, opt, config, ckpt);
    std::uint64_t seen = runStart.seen;
    const double scoreScale = choose_score_scale(config, runStart.resumedScale, train);
    result.scoreScale = scoreScale;
    const float K = float(scoreScale);
    std::FILE* csv = open_loss_csv(config, runStart.firstEpoch == 1);

    const std::uint64_t epochSize = config.epochSize ? config.epochSize : train.size();
    const std::uint64_t stepsPerEpoch = std::max<std::uint64_t>(1, epochSize / std::uint64_t(batch));
    const std::uint64_t totalSteps = stepsPerEpoch * std::uint64_t(std::max(config.epochs, 1));
    const std::uint64_t valEvery = config.valEvery ? config.valEvery : epochSize;
    BatchBuffers buffers(batch, threads);

    result.firstValLoss = evaluate_loss(net, validation, config.valLimit, scoreScale, config.lambda, threads);
    double lastProgress = now_seconds(), start = lastProgress;
    double windowLoss = 0;
    std::uint64_t windowCount = 0, nextVal = seen + valEvery, startSeen = seen;
    EpochOrder order;
    double phaseTime[PHASE_COUNT] = {};
    double orderTime = 0;

    const int lastEpoch = config.stopAfterEpoch > 0 ? std::min(config.epochs, config.stopAfterEpoch) : config.epochs;
    for (int epoch = runStart.firstEpoch; epoch <= lastEpoch && !train.empty(); ++epoch) {
        const double drawStart = now_seconds();
        order.draw(train, stepsPerEpoch * std::uint64_t(batch), config.seed * 1000003ull + std::uint64_t(epoch));
        orderTime += now_seconds() - drawStart;
        std::uint64_t cursor = 0;
        for (std::uint64_t s = 0; s < stepsPerEpoch; ++s) {
            const double lr = learning_rate(config, opt.step, totalSteps);
            const float lambda = score_weight(config, opt.step, totalSteps);
            const double batchLoss = train_step(net, opt, train, order.codes(), cursor, config, K, lambda, lr, batch,
                                                threads, buffers, phaseTime);
            cursor += std::uint64_t(batch);
            if (result.positionsSeen == 0 && windowCount == 0)
                result.firstTrainLoss = batchLoss;
            windowLoss += batchLoss;
            windowCount++;
            seen += std::uint64_t(batch);
            result.positionsSeen = seen;

            const double now = now_seconds();
            const double rate = double(seen - startSeen) / std::max(now - start, 1e-9);
            if (!config.quiet && now - lastProgress >= 2.0) {
                lastProgress = now;
                std::fprintf(stderr, "\repoch %d/%d  positions %llu  %.0f pos/s  loss %.6f  lr %.2e   ", epoch,
                             config.epochs, (unsigned long long)seen, rate, windowLoss / double(windowCount), lr);
            }

            // Validation, every valEvery positions and at the end of every epoch.
            const bool epochEnd = s + 1 == stepsPerEpoch;
            if (seen >= nextVal || epochEnd) {
                nextVal = seen + valEvery;
                const double trainLoss = windowLoss / double(std::max<std::uint64_t>(windowCount, 1));
                const double valLoss =
                    evaluate_loss(net, validation, config.valLimit, scoreScale, config.lambda, threads);
                result.lastTrainLoss = trainLoss;
                result.lastValLoss = valLoss;
                result.positionsPerSecond = rate;
                windowLoss = 0;
                windowCount = 0;
                if (csv) {
                    std::fprintf(csv, "%llu,%.7f,%.7f,%.3e\n", (unsigned long long)seen, trainLoss, valLoss, lr);
                    std::fflush(csv);
                }
                if (!config.quiet)
                    std::fprintf(stderr, "\nepoch %d  positions %llu  train %.6f  validation %.6f\n", epoch,
                                 (unsigned long long)seen, trainLoss, valLoss);
            }
        }
        export_epoch(net, opt, config, ckpt, epoch, seen, scoreScale);
    }
    if (csv)
        std::fclose(csv);
    if (!config.quiet)
        std::fprintf(stderr,
                     "\ntime: forward/backward %.1f s, dense step %.1f s, grouping %.1f s, rows %.1f s, epoch orders %.1f s\n",
                     phaseTime[PHASE_FORWARD_BACKWARD], phaseTime[PHASE_DENSE_STEP], phaseTime[PHASE_GROUPING],
                     phaseTime[PHASE_ROWS], orderTime);
    return result;
}

} // namespace vexmir
