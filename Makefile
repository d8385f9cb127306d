# The two set-up commands of the README are `make run` and `make test`; scripts/ does the work.
.PHONY: deps build run test bench clean

deps:
	bash scripts/deps.sh

build: deps
	bash scripts/build.sh

# Builds only what it starts: the program (the service double needs no build).
run: deps
	bash scripts/build.sh lumarth
	bash scripts/run.sh

test: build
	bash scripts/test.sh

bench: build
	bash scripts/bench.sh

clean:
	rm -rf build
