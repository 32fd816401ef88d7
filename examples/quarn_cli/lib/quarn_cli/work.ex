defmodule QuarnCli.Work do
  @moduledoc """
  A compute-bound workload for comparing runtimes: closures over ranges, maps and binaries,
  spread over every scheduler with `Task.async_stream`. The result is a checksum that does
  not depend on the runtime.
  """

  @doc "Runs `rounds` rounds of work; returns the checksum."
  def run(rounds) do
    1..rounds//1
    |> Task.async_stream(&one_round/1,
      ordered: false,
      timeout: :infinity,
      max_concurrency: System.schedulers_online()
    )
    |> Enum.reduce(0, fn {:ok, value}, acc -> rem(acc + value, 1_000_000_007) end)
  end

  defp one_round(seed) do
    squares = Enum.map(1..20_000, fn i -> rem(i * i + seed, 65_521) end)
    by_bucket = Enum.group_by(squares, &rem(&1, 64))

    folded =
      Enum.reduce(by_bucket, seed, fn {bucket, values}, acc ->
        acc + bucket * Enum.sum(values) + length(values)
      end)

    text = Enum.map_join(1..2_000, ",", &Integer.to_string(&1 * seed))
    rem(folded + :erlang.phash2(text), 1_000_000_007)
  end
end
