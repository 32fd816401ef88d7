defmodule QuarnCli do
  @moduledoc """
  A small command-line program used to try out the launcher.
  """

  @launch_vars ~w(RELEASE_ROOT ROOTDIR BINDIR RELEASE_SYS_CONFIG __MENDRO __MENDRO_BIN_PATH _IS_TTY)

  @usage """
  usage: quarn_cli COMMAND [ARGS...]

  commands:
    greet [NAME]   print a greeting
    args [ARG...]  print each argument and the launch variables
    exit N         exit with status N (0..255)
    count N        print the numbers 1..N, one per line
    sha256 TEXT    print the SHA-256 of TEXT (crypto)
    tls            a TLS 1.3 round trip over loopback (ssl, public_key)
    add A B        add two integers in the application's own NIF
    title TEXT     title-case TEXT in the NIF's C++ part
    work N         N rounds of compute-bound work on every scheduler; prints a checksum
    info           the runtime: OTP release, emulator flavour, crypto library
    json [ARG...]  the arguments through JSON and back (Elixir 1.18's JSON, OTP 27's json)
    help           print this text
  """

  @doc """
  Runs one command; returns the exit status. The release's `main_module:`: the executable's
  arguments arrive here as strings.
  """
  def main([]), do: usage(:stdio, 0)
  def main([cmd | _]) when cmd in ["help", "-h", "--help"], do: usage(:stdio, 0)

  def main(["greet"]), do: greet("world")
  def main(["greet", name]), do: greet(name)
  def main(["greet" | _]), do: usage_error("greet takes at most one NAME")

  def main(["args" | rest]) do
    IO.puts("argc: #{length(rest)}")

    rest
    |> Enum.with_index(1)
    |> Enum.each(fn {arg, i} -> IO.puts("arg #{i}: #{inspect(arg)}") end)

    for var <- @launch_vars do
      IO.puts("#{var}=#{inspect(System.get_env(var))}")
    end

    0
  end

  def main(["exit", n]) do
    case Integer.parse(n) do
      {status, ""} when status in 0..255 -> status
      _ -> usage_error("exit needs a status between 0 and 255, got #{inspect(n)}")
    end
  end

  def main(["exit" | _]), do: usage_error("exit needs one status N")

  def main(["count", n]) do
    case Integer.parse(n) do
      {count, ""} when count >= 0 ->
        # One write per chunk keeps large counts fast.
        1..count//1
        |> Stream.chunk_every(1000)
        |> Enum.each(fn chunk -> IO.write(Enum.map(chunk, &[Integer.to_string(&1), ?\n])) end)

        0

      _ ->
        usage_error("count needs a number N >= 0, got #{inspect(n)}")
    end
  end

  def main(["count" | _]), do: usage_error("count needs one number N")

  def main(["sha256", text]) do
    IO.puts(Base.encode16(:crypto.hash(:sha256, text), case: :lower))
    0
  end

  def main(["sha256" | _]), do: usage_error("sha256 needs one TEXT")

  def main(["tls"]) do
    %{reply: reply, protocol: protocol, cipher: cipher} = QuarnCli.TlsEcho.round_trip("ping")
    IO.puts("tls: #{protocol} #{cipher} echoed #{inspect(reply)}")
    0
  end

  def main(["add", a, b]) do
    with {x, ""} <- Integer.parse(a), {y, ""} <- Integer.parse(b) do
      IO.puts(Integer.to_string(QuarnCli.Native.add(x, y)))
      0
    else
      _ -> usage_error("add needs two integers, got #{inspect(a)} and #{inspect(b)}")
    end
  end

  def main(["add" | _]), do: usage_error("add needs two integers A B")

  def main(["title", text]) do
    case QuarnCli.Native.title(text) do
      {:ok, titled} ->
        IO.puts(titled)
        0

      {:error, message} ->
        IO.puts(:stderr, "quarn_cli: title: #{message}")
        1
    end
  end

  def main(["title" | _]), do: usage_error("title needs one TEXT")

  def main(["work", n]) do
    case Integer.parse(n) do
      {rounds, ""} when rounds >= 0 ->
        IO.puts("work: #{rounds} rounds, checksum #{QuarnCli.Work.run(rounds)}")
        0

      _ ->
        usage_error("work needs a number N >= 0, got #{inspect(n)}")
    end
  end

  def main(["info"]) do
    [{_name, _, version}] = :crypto.info_lib()
    %{link_type: link} = :crypto.info()
    IO.puts("otp: #{:erlang.system_info(:otp_release)}")
    IO.puts("emu_flavor: #{:erlang.system_info(:emu_flavor)}")
    IO.puts("crypto: #{version} (#{link})")
    0
  end

  # Built only where both modules exist: Elixir 1.18 and OTP 27 or later.
  if Code.ensure_loaded?(JSON) and Code.ensure_loaded?(:json) do
    def main(["json" | rest]) do
      encoded = JSON.encode!(%{"args" => rest})
      %{"args" => decoded} = :json.decode(encoded)
      IO.puts("json: #{encoded} #{if decoded == rest, do: "decodes", else: "differs"}")
      0
    end
  end

  def main([cmd | _]), do: usage_error("unknown command #{inspect(cmd)}")

  defp greet(name) do
    IO.puts("Hello, #{name}!")
    0
  end

  defp usage_error(message) do
    IO.puts(:stderr, "quarn_cli: #{message}")
    usage(:stderr, 2)
  end

  defp usage(device, status) do
    IO.write(device, @usage)
    status
  end
end
